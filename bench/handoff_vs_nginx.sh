#!/usr/bin/env bash
# A 200 MiB room scan uploaded through Vesmiro's LAN listener and then polled through its
# loopback server, beside the same POST to nginx configured to hold the body in memory (mirror
# with the request body, a body buffer larger than the scan). Both servers on the first core,
# curl on the second; loopback only. Prints the medians of ROUNDS uploads and the server's peak
# resident memory (VmHWM) after all uploads and polls, against the scan's size. Beside the
# times it prints the CPU time each server spent on an upload, which the machine's neighbours
# disturb less, and the first upload of each server apart: the later ones get the pages that
# the upload before them has just freed, while the first gets pages that have lain free for
# longer, as a phone's single upload does.
#   bench/handoff_vs_nginx.sh [ROUNDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
build=${2:-build}

for tool in nginx curl; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -q --no-install-recommends nginx-light curl >/dev/null
  fi
done
cmake --build "$build" --target handoff_upload_bench >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/web"
echo '{"ok":true}' > "$work/web/ok.json"

# A scan of points, just under 200 MiB: the largest upload the listener takes.
element='[1.234567,-2.345678,3.456789],'
count=$(( (209715200 - 64) / ${#element} ))
{
  printf '{"schema":"vesmiro-scan-v1","points":['
  # yes ends by SIGPIPE when head has enough, which is no failure here.
  (set +o pipefail; yes "$element" | tr -d '\n' | head -c $(( count * ${#element} )))
  printf '[0,0,0]]}'
} > "$work/scan.json"
size=$(stat -c %s "$work/scan.json")

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
loopback_port=$(free_port); lan_port=$(free_port); nginx_port=$(free_port)

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  keepalive_timeout 0;
  client_max_body_size 256m;
  client_body_buffer_size 256m;
  client_body_in_single_buffer on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
    # The mirror reads the whole request body into the buffer before the answer; the answer
    # itself is the small JSON file.
    location /api/ { mirror /sink; mirror_request_body on; error_page 404 405 =200 /ok.json; }
    location = /sink { internal; return 204; }
  }
}
CONF
taskset -c 0 /usr/sbin/nginx -c "$work/nginx.conf"
taskset -c 0 "$build/bench/handoff_upload_bench" "$loopback_port" "$lan_port" "$rounds" > "$work/vesmiro.log" &
server_pid=$!
for ((wait = 0; wait < 100; ++wait)); do
  grep -q serving "$work/vesmiro.log" && break
  sleep 0.1
done
key=$(awk '$1=="key" {print $2}' "$work/vesmiro.log")
for ((wait = 0; wait < 100; ++wait)); do
  nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid" 2>/dev/null || echo 0)" || true)
  [[ -n $nginx_worker ]] && break
  sleep 0.1
done
[[ -n $nginx_worker ]] || { echo "nginx has no worker" >&2; exit 1; }
mapfile -t sessions < <(awk '$1=="session" {print $2" "$3}' "$work/vesmiro.log")

# Prints "seconds status" of one POST of the scan; the file is streamed, not loaded by curl.
post() {
  taskset -c 1 curl -s -o "$work/answer" -w '%{time_total} %{http_code}\n' -X POST -T "$work/scan.json" \
    -H 'Expect:' -H 'Content-Type: application/json' "$1"
}
# CPU time in milliseconds that all threads of process $1 have run so far.
cpu_ms() {
  local total=0 ran _
  for stat in /proc/"$1"/task/*/schedstat; do
    read -r ran _ < "$stat" && total=$(( total + ran ))
  done
  echo $(( total / 1000000 ))
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

: > "$work/v.txt"; : > "$work/n.txt"; : > "$work/p.txt"
for ((round = 0; round < rounds; ++round)); do
  read -r id token <<< "${sessions[$round]}"
  before=$(cpu_ms "$server_pid")
  read -r seconds status < <(post "http://127.0.0.1:$lan_port/api/scan-upload/$token")
  [[ $status == 200 ]] || { echo "upload answered $status: $(head -c 200 "$work/answer")" >&2; exit 1; }
  echo "$seconds $(( $(cpu_ms "$server_pid") - before ))" >> "$work/v.txt"
  read -r seconds status < <(taskset -c 1 curl -s -o "$work/polled" -w '%{time_total} %{http_code}\n' \
    -H "Host: localhost:$loopback_port" -H "X-Vesmiro-Key: $key" \
    "http://127.0.0.1:$loopback_port/api/scan-handoff/$id")
  [[ $status == 200 ]] || { echo "poll answered $status" >&2; exit 1; }
  polled_size=$(stat -c %s "$work/polled")
  [[ $polled_size == $(( size + 29 )) ]] || { echo "poll answer has $polled_size bytes, not $(( size + 29 )): $(head -c 200 "$work/polled")" >&2; exit 1; }
  echo "$seconds" >> "$work/p.txt"
  before=$(cpu_ms "$nginx_worker")
  read -r seconds status < <(post "http://127.0.0.1:$nginx_port/api/scan-upload/x")
  [[ $status == 200 ]] || { echo "nginx answered $status" >&2; exit 1; }
  echo "$seconds $(( $(cpu_ms "$nginx_worker") - before ))" >> "$work/n.txt"
done
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")

column() { awk -v c="$1" '{print $c}' "$2" | median; }
v=$(column 1 "$work/v.txt"); n=$(column 1 "$work/n.txt"); p=$(median < "$work/p.txt")
vcpu=$(column 2 "$work/v.txt"); ncpu=$(column 2 "$work/n.txt")
read -r vfirst vfirstcpu < "$work/v.txt"; read -r nfirst nfirstcpu < "$work/n.txt"
awk -v v="$v" -v n="$n" -v p="$p" -v size="$size" -v peak="$peak_kib" \
    -v vcpu="$vcpu" -v ncpu="$ncpu" -v vfirst="$vfirst" -v nfirst="$nfirst" \
    -v vfirstcpu="$vfirstcpu" -v nfirstcpu="$nfirstcpu" 'BEGIN {
  printf "scan %.1f MiB, medians of uploads\n", size / 1048576
  printf "%-28s %10s\n", "", "seconds"
  printf "%-28s %10.3f\n", "vesmiro upload (LAN)", v
  printf "%-28s %10.3f\n", "nginx POST held in memory", n
  printf "%-28s %10.3f\n", "vesmiro poll (loopback)", p
  printf "upload time vesmiro/nginx: %.2f\n", v / n
  printf "server CPU per upload, medians: vesmiro %d ms, nginx %d ms = %.2f\n", vcpu, ncpu, vcpu / ncpu
  printf "first upload: vesmiro %.3f s (%d ms CPU), nginx %.3f s (%d ms CPU) = %.2f\n", vfirst, vfirstcpu, nfirst, nfirstcpu, vfirst / nfirst
  printf "peak RSS %.1f MiB = %.2f x scan size\n", peak / 1024, peak * 1024 / size
}'
