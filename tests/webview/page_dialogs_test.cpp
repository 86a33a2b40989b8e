// The page's dialogs, file chooser, microphone and a crashed content process in a real WebKit
// web view.

#include "page_coordinator_fixture.h"
#include "page_server.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace vesmiro::testing {
namespace {

using Pages = std::map<std::string, std::string>;

// The WebKit content processes this test process started (the sandbox may sit in between).
std::vector<pid_t> webProcessesOfThisProcess() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    auto open = line.find('(');
    pid_t pid = std::stoi(name);
    names[pid] = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[pid] = parent;
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : names) {
    if (!name.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parents[pid]; up > 1; up = parents[up])
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

class PageDialogsTest : public PageCoordinatorFixture {
 protected:
  void openPage() {
    open("http://localhost:" + std::to_string(server_.port()) + "/index.html", server_.port());
    ASSERT_TRUE(titleBecomes("start"));
  }
  // The application's page makes a page of its own origin that is not the application's page
  // and shows it in its place.
  void openBlobPage() {
    openPage();
    run("location.href=URL.createObjectURL(new Blob(['<title>blob</title>'],{type:'text/html'}))");
    ASSERT_TRUE(spinMainLoop([&] { return uri().starts_with("blob:") && title() == "blob"; }));
  }
  PageServer server_{Pages{{"/index.html", "<title>start</title><input type=file multiple>"}}};
};

TEST_F(PageDialogsTest, ConfirmAndAlertAskTheUserWithGermanButtons) {
  openPage();
  struct Case {
    const char* script;
    std::vector<std::string> buttons;
    std::size_t answer;
    const char* title;
  };
  const Case cases[] = {
      {"document.title='c:'+confirm('Weiter?')", {"OK", "Abbrechen"}, 0, "c:true"},
      {"document.title='c:'+confirm('Weiter?')", {"OK", "Abbrechen"}, 1, "c:false"},
      {"alert('Weiter?');document.title='a:fertig'", {"OK"}, 0, "a:fertig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    dialogs_.shown.clear();
    run(std::string("setTimeout(()=>{") + c.script + "},0)");
    ASSERT_TRUE(spinMainLoop([&] { return !dialogs_.shown.empty(); }));
    EXPECT_EQ(dialogs_.shown[0].alert.message, "Weiter?");
    EXPECT_EQ(dialogs_.shown[0].alert.buttons, c.buttons);
    EXPECT_EQ(dialogs_.shown[0].webView, view_.get());
    dialogs_.shown[0].answered(c.answer);
    EXPECT_TRUE(titleBecomes(c.title)) << title();
  }
}

TEST_F(PageDialogsTest, APromptIsAnApplicationModalQuestionWithItsDefaultText) {
  openPage();
  const std::pair<std::optional<std::string>, const char*> answers[] = {
      {"K\u00FCche", "p:K\u00FCche"}, {std::nullopt, "p:null"}};
  for (const auto& [answer, expected] : answers) {
    dialogs_.prompts.clear();
    run("setTimeout(()=>{document.title='p:'+prompt('Raumname?','Wohnzimmer')},0)");
    ASSERT_TRUE(spinMainLoop([&] { return !dialogs_.prompts.empty(); }));
    EXPECT_EQ(dialogs_.prompts[0].prompt.message, "Raumname?");
    EXPECT_EQ(dialogs_.prompts[0].prompt.defaultText, "Wohnzimmer");
    EXPECT_TRUE(dialogs_.shown.empty()) << "a prompt is never a window's alert";
    dialogs_.prompts[0].answered(answer);
    EXPECT_TRUE(titleBecomes(expected)) << title();
  }
}

TEST_F(PageDialogsTest, AnotherPageGetsTheNeutralAnswersWithoutDialogs) {
  openBlobPage();
  run("setTimeout(()=>{alert('x');document.title=confirm('x')+':'+prompt('x','y')},0)");
  EXPECT_TRUE(titleBecomes("false:null")) << title();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(dialogs_.prompts.empty());
}

TEST_F(PageDialogsTest, TheOpenPanelAnswersTheFileInput) {
  openPage();
  auto chosen = folder_.write("messung.txt", "m");
  run("const i=document.querySelector('input');"
      "i.onchange=()=>{document.title='datei:'+i.files.length+':'+i.files[0].name};i.click()");
  ASSERT_TRUE(spinMainLoop([&] { return !dialogs_.openPanels.empty(); }));
  EXPECT_TRUE(dialogs_.openPanels[0].panel.multiple);
  EXPECT_EQ(dialogs_.openPanels[0].webView, view_.get());
  dialogs_.openPanels[0].chosen(std::vector<std::filesystem::path>{chosen});
  EXPECT_TRUE(titleBecomes("datei:1:messung.txt")) << title();
}

TEST_F(PageDialogsTest, TheApplicationsPageGetsTheMicrophoneAndNeverTheCamera) {
  struct Case {
    const char* name;
    const char* constraints;
    const char* title;
  };
  const Case cases[] = {
      {"microphone", "{audio:true}", "m:ok"},
      {"camera", "{video:true}", "m:NotAllowedError"},
      {"both", "{audio:true,video:true}", "m:NotAllowedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openPage();
    // WebKit's own stand-in devices, so the request reaches the permission question.
    webkit_settings_set_enable_mock_capture_devices(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget())), TRUE);
    run(std::string("navigator.mediaDevices.getUserMedia(") + c.constraints +
        ").then(()=>document.title='m:ok',e=>document.title='m:'+e.name)");
    EXPECT_TRUE(titleBecomes(c.title)) << title();
    EXPECT_TRUE(dialogs_.shown.empty()) << "no permission prompt";
  }
}

TEST_F(PageDialogsTest, AKilledContentProcessStopsItsCaptureAndReloadsThePage) {
  openPage();
  run("webkit.messageHandlers.vesmiro.postMessage({action:'captureStart',device:''})");
  ASSERT_TRUE(spinMainLoop([&] { return capture_.running; })) << "the capture never started";
  auto processes = webProcessesOfThisProcess();
  ASSERT_FALSE(processes.empty());
  const std::string page = uri();
  client_.finished = 0;
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  ASSERT_TRUE(spinMainLoop([&] { return client_.finished > 0; })) << "no reload";
  EXPECT_EQ(capture_.stops, std::vector<bool>{true});
  EXPECT_EQ(uri(), page);
  EXPECT_TRUE(titleBecomes("start"));
}

}  // namespace
}  // namespace vesmiro::testing
