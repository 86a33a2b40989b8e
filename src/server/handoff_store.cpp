/*
 * Keeps one-time upload sessions in a single in-memory map keyed by id, while uploads find theirs
 * by the hash of the token. A session is created empty, filled once by an upload that passes the
 * checks, and erased by the poll that collects the scan. Whether `scan` holds a value is the state
 * that the refusal, the liveness test and the poll all read.
 */
#include "server/handoff_store.h"

#include "server/admission.h"
#include "server/handoff_scan_check.h"
#include "support/base64.h"
#include "support/crypto.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace vesmiro::server {

namespace {

std::string tokenHash(std::string_view token) { return support::lowerHex(support::sha256(token)); }

support::Expected<std::string> randomLinkText(std::size_t byteCount) {
  return support::base64UrlEncode(VESMIRO_TRY(support::secureRandomBytes(byteCount)));
}

}  // namespace

std::int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HandoffStore::HandoffStore(SecondsClock now, std::int64_t sessionLifetime)
    : now_(std::move(now)), sessionLifetime_(sessionLifetime) {}

support::Expected<HandoffStore::Created> HandoffStore::create() {
  std::int64_t now = now_();
  // Sessions that nobody polls again are removed only here. The comparison is strict: one created
  // at 1000 with a lifetime of 900 still counts at 1900 and is dropped from 1901.
  std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires < now; });
  std::string id = VESMIRO_TRY(randomLinkText(kIdBytes));
  std::string token = VESMIRO_TRY(randomLinkText(kTokenBytes));
  Created created{std::move(id), std::move(token), now + sessionLifetime_};
  sessions_[created.id] = Session{tokenHash(created.token), created.expires, std::nullopt};
  return created;
}

HandoffStore::Session* HandoffStore::sessionFor(std::string_view token) {
  std::string hash = tokenHash(token);
  // The map is keyed by id, so finding a token means walking it. The returned pointer refers into
  // the map and holds only until that entry is erased.
  for (auto& [id, session] : sessions_) {
    // Compared without an early exit, so the time taken says nothing about a stored hash.
    if (equalInConstantTime(session.tokenHash, hash)) return &session;
  }
  return nullptr;
}

std::optional<std::string_view> HandoffStore::refusal(const Session* session) const {
  if (!session) return kUnknownLinkText;
  if (session->expires < now_()) return kExpiredLinkText;
  if (session->scan) return kAlreadySentText;
  return std::nullopt;
}

std::optional<std::string_view> HandoffStore::checkToken(std::string_view token) {
  return refusal(sessionFor(token));
}

std::optional<std::string_view> HandoffStore::storeUpload(std::string_view token, std::string scan,
                                                          BodyCheck* arrivedCheck) {
  Session* session = sessionFor(token);
  if (auto message = refusal(session)) return message;
  // A refused body leaves `scan` unset, so the same link can be tried again. The check sees the
  // bytes before a leading byte order mark is removed.
  if (auto problem = arrivedCheck ? arrivedCheck->problem() : scanProblem(scan)) return problem;
  if (std::string_view(scan).starts_with(kByteOrderMark)) scan.erase(0, kByteOrderMark.size());
  session->scan = std::move(scan);
  return std::nullopt;
}

bool HandoffStore::anyLive() const {
  std::int64_t now = now_();
  return std::ranges::any_of(sessions_, [now](const auto& entry) {
    return !entry.second.scan && entry.second.expires >= now;
  });
}

HandoffStore::PollResult HandoffStore::poll(const std::string& id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return {Status::unknown, {}};
  // Tested before the expiry, so a scan that came in time is still delivered late unless `create`
  // has swept it. It is moved out before the erase destroys the entry, and a second poll gets
  // `unknown`.
  if (found->second.scan) {
    PollResult result{Status::received, std::move(*found->second.scan)};
    sessions_.erase(found);
    return result;
  }
  if (found->second.expires >= now_()) return {Status::waiting, {}};
  sessions_.erase(found);
  return {Status::expired, {}};
}

}  // namespace vesmiro::server
