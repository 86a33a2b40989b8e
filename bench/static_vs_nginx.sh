#!/usr/bin/env bash
# Static answers of a 20 KB and a 3-byte file, one request per connection, from Vesmiro's
# loopback server and from nginx with keep-alive off, side by side on this machine with wrk and
# "Connection: close". Both servers use one worker thread; loopback only.
# Each file is measured in ROUNDS alternating rounds and the medians are compared, since single
# runs on a shared machine vary by a third.
#   bench/static_vs_nginx.sh [SECONDS] [CONNECTIONS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${2:-32}
rounds=${3:-3}

for tool in nginx wrk; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -q --no-install-recommends nginx-light wrk >/dev/null
  fi
done

cmake --preset default >/dev/null
cmake --build --preset default --target vesmiro_serve_static >/dev/null

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/web"
head -c 20480 /dev/urandom | base64 -w 76 | head -c 20480 > "$work/web/large.txt"
printf 'abc' > "$work/web/small.txt"
echo '<!doctype html><title>bench</title>' > "$work/web/index.html"

vesmiro_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
nginx_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  types { text/plain txt; text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
  }
}
CONF
# Each server on the first core, the load generator on the second, so the two servers meet
# the same conditions and neither competes with wrk for its core.
taskset -c 0 /usr/sbin/nginx -c "$work/nginx.conf"
taskset -c 0 build/bench/vesmiro_serve_static "$work/web" "$vesmiro_port" > "$work/vesmiro.log" &
for ((wait = 0; wait < 100; ++wait)); do
  grep -q serving "$work/vesmiro.log" && break
  sleep 0.1
done

# Prints "requests_per_second p99_milliseconds" for one wrk run.
measure() {
  local port=$1 path=$2
  taskset -c 1 wrk -t1 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" \
    -H "Host: localhost:$port" "http://127.0.0.1:$port/$path" > "$work/wrk.txt"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub("us","",v); v/=1000} else if (v ~ /ms$/) {sub("ms","",v)} else if (v ~ /s$/) {sub("s","",v); v*=1000}; print v}' "$work/wrk.txt")
  if grep -q "Non-2xx" "$work/wrk.txt"; then echo "non-2xx answers from port $port" >&2; cat "$work/wrk.txt" >&2; fi
  echo "$rps $p99"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-10s %12s %12s %10s %10s %8s %8s\n' file vesmiro_rps nginx_rps v_p99_ms n_p99_ms rps_x p99_x
for file in large.txt small.txt; do
  : > "$work/v.txt"; : > "$work/n.txt"
  for ((round = 0; round < rounds; ++round)); do
    measure "$vesmiro_port" "$file" >> "$work/v.txt"
    measure "$nginx_port" "$file" >> "$work/n.txt"
  done
  v_rps=$(cut -d' ' -f1 "$work/v.txt" | median); v_p99=$(cut -d' ' -f2 "$work/v.txt" | median)
  n_rps=$(cut -d' ' -f1 "$work/n.txt" | median); n_p99=$(cut -d' ' -f2 "$work/n.txt" | median)
  awk -v f="$file" -v vr="$v_rps" -v nr="$n_rps" -v vp="$v_p99" -v np="$n_p99" 'BEGIN {
    printf "%-10s %12.0f %12.0f %10.2f %10.2f %8.2f %8.2f\n", f, vr, nr, vp, np, vr/nr, vp/np }'
done
