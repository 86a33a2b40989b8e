#include "bridge/page_scripts.h"

namespace vesmiro::bridge {

std::string deviceDescriptorScript(bool updaterRunning) {
  // The page reads `platform` to choose its texts and paths; it names the system the program
  // really runs on.
  std::string script =
      "window.vesmiroDevice={platform:'linux',lidar:false,scanner:false,stream:true,pcmLoop:true,"
      "enginePlay:true,webSignIn:true,notifications:true,updater:";
  script += updaterRunning ? "true" : "false";
  script += "};";
  return script;
}

std::string fetchWrapperScript(std::string_view launchKey) {
  std::string script = "(()=>{const k='";
  script += launchKey;
  script +=
      "',f=window.fetch.bind(window);window.fetch=(input,init)=>{try{const u=new URL(typeof "
      "input==='string'||input instanceof URL?String(input):input.url,location.href);if(u.origin="
      "==location.origin&&u.pathname.startsWith('/api/')){const h=new Headers((init&&init.headers)"
      "||(input instanceof Request?input.headers:undefined));h.set('X-Vesmiro-Key',k);init={...("
      "init||{}),headers:h};}}catch(e){}return f(input,init);};})();";
  return script;
}

std::string restrictedToOrigin(std::string_view script, std::string_view origin) {
  std::string guarded = "if(location.origin==='";
  guarded += origin;
  guarded += "'){";
  guarded += script;
  guarded += "}";
  return guarded;
}

std::string eventScript(std::string_view eventJson) {
  std::string script = "window.vesmiroNative && window.vesmiroNative(";
  script += eventJson;
  script += ")";
  return script;
}

std::string takePushScript(int channel, std::string_view piece) {
  std::string script = "window.__vesmiroTake[";
  script += std::to_string(channel);
  script += "].push('";
  script += piece;
  script += "')";
  return script;
}

std::string takeFinishScript(std::string_view eventJson) {
  std::string script = "(()=>{const t=window.__vesmiroTake;delete window.__vesmiroTake;const e=";
  script += eventJson;
  script +=
      ";e.data=t[0].join('');if(t[1].length)e.data2=t[1].join('');window.vesmiroNative&&"
      "window.vesmiroNative(e);})()";
  return script;
}

}  // namespace vesmiro::bridge
