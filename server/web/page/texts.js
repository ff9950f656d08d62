// The page's words in English and Chinese; the browser's language picks.

const EN = {
  title: 'TavixServer controller',
  name: 'Name',
  tabPad: 'Gamepad',
  tabKeys: 'Keyboard',
  tabScreen: 'Screen',
  tabTouchpad: 'Touchpad',
  touchpad: 'Touchpad',
  touchpadHint: 'One finger moves · tap clicks · two-finger tap right-clicks · two fingers scroll · double-tap and hold drags',
  leftButton: 'Left',
  rightButton: 'Right',
  heldModifiers: (names) => `Held: ${names}`,
  touchMode: 'Touch',
  throttle: 'Throttle',
  hat: 'Hat',
  leftStick: 'Left stick',
  rightStick: 'Right stick',
  typeHere: 'Type here: keys go to the PC',
  untyped: (chars) => `No US key for: ${chars}`,
  snapshot: 'Take snapshot',
  refreshEvery: 'Refresh every',
  seconds: (n) => `${n} s`,
  connecting: 'Connecting…',
  connected: (name) => `Connected as “${name}”`,
  lost: (s) => `Connection lost. Retrying in ${s} s…`,
  unreachable: (s) => `Cannot reach the PC. Retrying in ${s} s…`,
  refused: (s) =>
    `The PC does not accept this address. Check the address shown on the PC (it changes each time the program starts). Retrying in ${s} s…`,
  busy: (s) => `Another phone is connected to this PC. Retrying in ${s} s…`,
  noToken: 'This address has no access key. Open the full address shown on the PC.',
  screenOffline: 'Not connected.',
  screenTaking: 'Taking a snapshot…',
  screenFetching: (done, total) => `Fetching ${done} of ${total} KiB…`,
  screenSize: (w, h) => `${w} × ${h}`,
  screenBroken: 'The picture could not be shown.',
  screenFailed: (why) => `No picture: ${why}.`,
  live: 'Live',
  liveQuality: 'Quality',
  liveWaiting: 'Live: waiting for the screen…',
  liveShowing: (w, h, sw, sh) => `Live · ${w} × ${h} (screen ${sw} × ${sh})`,
};

const ZH = {
  title: 'TavixServer 网页控制器',
  name: '名称',
  tabPad: '手柄',
  tabKeys: '键盘',
  tabScreen: '屏幕',
  tabTouchpad: '触控板',
  touchpad: '触控板',
  touchpadHint: '单指移动 · 轻点单击 · 双指轻点右键 · 双指滚动 · 双击按住拖动',
  leftButton: '左键',
  rightButton: '右键',
  heldModifiers: (names) => `按住：${names}`,
  touchMode: '触控',
  throttle: '油门',
  hat: '方向',
  leftStick: '左摇杆',
  rightStick: '右摇杆',
  typeHere: '在此输入：每个键都发送到电脑',
  untyped: (chars) => `美式键盘没有这些键：${chars}`,
  snapshot: '截图',
  refreshEvery: '自动刷新间隔',
  seconds: (n) => `${n} 秒`,
  connecting: '正在连接…',
  connected: (name) => `已连接（${name}）`,
  lost: (s) => `连接已断开，${s} 秒后重试…`,
  unreachable: (s) => `无法连接电脑，${s} 秒后重试…`,
  refused: (s) => `电脑不接受此地址。请核对电脑上显示的地址（每次启动程序都会改变）。${s} 秒后重试…`,
  busy: (s) => `另一部手机已连接到这台电脑，${s} 秒后重试…`,
  noToken: '此地址缺少访问密钥。请打开电脑上显示的完整地址。',
  screenOffline: '未连接。',
  screenTaking: '正在截图…',
  screenFetching: (done, total) => `正在传输 ${done} / ${total} KiB…`,
  screenSize: (w, h) => `${w} × ${h}`,
  screenBroken: '无法显示图片。',
  screenFailed: (why) => `没有图片：${why}。`,
  live: '实时',
  liveQuality: '画质',
  liveWaiting: '实时画面：正在等待画面…',
  liveShowing: (w, h, sw, sh) => `实时画面 · ${w} × ${h}（屏幕 ${sw} × ${sh}）`,
};

export function pickTexts(languages) {
  const chinese = languages.some((tag) => /^zh\b/i.test(tag));
  const table = chinese ? ZH : EN;
  const text = (key, ...args) => {
    const entry = table[key];
    return typeof entry === 'function' ? entry(...args) : entry;
  };
  return { lang: chinese ? 'zh' : 'en', text };
}

// ---- players and the gamepad (gamepad.js) ----
Object.assign(EN, {
  player: (n) => `Player ${n}`,
  full: (s) => `Four players are connected to this PC. Retrying in ${s} s…`,
});
Object.assign(ZH, {
  player: (n) => `玩家 ${n}`,
  full: (s) => `已有四个玩家连接到这台电脑，${s} 秒后重试…`,
});
