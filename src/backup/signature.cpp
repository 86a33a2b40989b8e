#include "backup/signature.h"

#include "support/atomic_file.h"
#include "support/crypto.h"
#include "support/unique_fd.h"

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace vesmiro::backup {

namespace {

std::string macHex(const DeviceKey& key, std::string_view bytes) {
  return support::lowerHex(support::hmacSha256(key, bytes));
}

// The MAC of a whole file, hashed straight from the page cache: listing verifies every backup
// on each request, and a copy into memory would cost a good part of the hashing time again.
std::optional<std::string> fileMacHex(const std::filesystem::path& file, const DeviceKey& key) {
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return macHex(key, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (mapped == MAP_FAILED) {
    auto bytes = support::readFile(file);
    if (!bytes) return std::nullopt;
    return macHex(key, *bytes);
  }
  std::string mac = macHex(key, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return mac;
}

}  // namespace

std::filesystem::path signaturePathOf(const std::filesystem::path& backupFile) {
  std::filesystem::path path = backupFile;
  path += kSignatureSuffix;
  return path;
}

support::Expected<std::string> signatureText(const DeviceKey& key, std::string_view backupBytes,
                                             const SignatureFields& fields) {
  // An object keeps its members ordered by name, which is the order the file has always had.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : fields.others) object[name] = value;
  if (fields.kind) object["art"] = *fields.kind;
  if (fields.installation) object["installation"] = *fields.installation;
  object["mac"] = macHex(key, backupBytes);
  // Fields come from old signature files too; text that is not UTF-8 cannot be serialised.
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& error) {
    return support::fail(error.what());
  }
}

support::Expected<void> sign(const std::filesystem::path& backupFile, const DeviceKey& key,
                             const SignatureFields& fields) {
  const std::string bytes = VESMIRO_TRY(support::readFile(backupFile));
  const std::string text = VESMIRO_TRY(signatureText(key, bytes, fields));
  return support::writeFileAtomically(signaturePathOf(backupFile), text, kBackupFileMode);
}

std::optional<SignatureFields> verify(const std::filesystem::path& backupFile,
                                      const DeviceKey& key) {
  return verifyWith(backupFile, signaturePathOf(backupFile), key);
}

std::optional<SignatureFields> verifyWith(const std::filesystem::path& backupFile,
                                          const std::filesystem::path& signatureFile,
                                          const DeviceKey& key) {
  auto signatureBytes = support::readFile(signatureFile);
  if (!signatureBytes) return std::nullopt;
  auto signature = nlohmann::json::parse(*signatureBytes, nullptr, false);
  if (!signature.is_object()) return std::nullopt;
  auto mac = signature.find("mac");
  if (mac == signature.end() || !mac->is_string()) return std::nullopt;
  const auto& expected = mac->get_ref<const std::string&>();
  auto actual = fileMacHex(backupFile, key);
  // Compared as text, so upper-case digits do not match; in constant time, as for any MAC.
  if (!actual || expected.size() != actual->size() ||
      CRYPTO_memcmp(expected.data(), actual->data(), actual->size()) != 0)
    return std::nullopt;
  SignatureFields fields;
  for (const auto& [name, value] : signature.items()) {
    if (!value.is_string()) continue;
    auto text = value.get<std::string>();
    if (name == "art")
      fields.kind = std::move(text);
    else if (name == "installation")
      fields.installation = std::move(text);
    else if (name != "mac")
      fields.others.emplace(name, std::move(text));
  }
  return fields;
}

}  // namespace vesmiro::backup
