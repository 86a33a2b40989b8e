// What the program offers the page, read by the page as `window.vesmiroDevice`; injected at
// document start. `platform` names the system the program really runs on, and the page chooses
// its texts and paths by it. `authHost` is the authentication service whose sign-in pages the
// program admits, so the page builds its sign-in address from the program's own setting.
window.vesmiroDevice = {
  platform: 'linux',
  lidar: false,
  scanner: false,
  stream: true,
  pcmLoop: true,
  enginePlay: true,
  webSignIn: true,
  notifications: true,
  updater: __VESMIRO_UPDATER_RUNNING__,
  authHost: __VESMIRO_AUTH_HOST__,
};
