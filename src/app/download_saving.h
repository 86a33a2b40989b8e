#pragma once

#include "platform/dialogs.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"
#include "platform/web_view.h"
#include "support/failure.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vesmiro::app {

inline constexpr std::string_view kUnnamedDownload = "Vesmiro Export";
inline constexpr std::string_view kSaveFailedText =
    "Die Datei lie\u00DF sich dort nicht speichern. Eine vorhandene Datei bleibt "
    "unver\u00E4ndert.";
inline constexpr std::string_view kChooseOtherPlace = "Anderen Ort w\u00E4hlen";
inline constexpr std::string_view kCancelSaving = "Abbrechen";

// Copies `source` to `target` so that a file already there is either replaced whole or left
// as it was: the copy goes to a new name in the target's folder, is flushed, and takes the
// target's place with one rename(2). A replaced file keeps its permission bits.
[[nodiscard]] support::Expected<void> copyReplacing(const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

// The name a download is written under: the engine's suggestion reduced to a plain file name,
// or "Vesmiro Export" when nothing usable remains.
[[nodiscard]] std::string downloadFileName(std::string_view suggestedName);

// Lets the web view write each download into a private folder of its own, then asks the user
// where the file goes, copies it there and removes the private folder. Main thread only.
class DownloadSaving {
 public:
  // `temporaryBase` holds the private folders (the system's temporary folder by default).
  DownloadSaving(platform::Dialogs& dialogs, platform::MainQueue& mainQueue,
                 platform::SystemLog& log, std::filesystem::path temporaryBase = {});

  // A fresh private folder and the file in it that the engine writes to; empty when no private
  // folder can be made, and the download is then not to be written at all.
  [[nodiscard]] std::filesystem::path destination(platform::DownloadId download,
                                                  std::string_view suggestedName);
  // Shows the save panel for the written file while its web view exists.
  void finished(platform::DownloadId download, std::weak_ptr<platform::WebView> webView);
  // Forgets the download; the engine reports it finished afterwards, which then shows nothing.
  void failed(platform::DownloadId download);

 private:
  void offer(std::weak_ptr<platform::WebView> webView, std::filesystem::path file);

  platform::Dialogs& dialogs_;
  platform::MainQueue& mainQueue_;
  platform::SystemLog& log_;
  std::filesystem::path temporaryBase_;
  // The file each running download is written to.
  std::map<platform::DownloadId, std::filesystem::path> downloads_;
};

}  // namespace vesmiro::app
