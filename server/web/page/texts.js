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
  lost: (s) => `Connection lost · retrying in ${s} s`,
  unreachable: (s) => `PC not reachable · retrying in ${s} s`,
  refused: 'The PC refused this address: scan its new QR code',
  busy: (s) => `Another phone is connected to this PC · retrying in ${s} s`,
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
  // Status details, typing and the screen's modes.
  ...{
    connectingDetails: 'Connecting to the PC…',
    lostDetails: 'The connection to the PC ended. The page connects again by itself; Retry now tries at once.',
    unreachableDetails:
      'The PC does not answer: it may be off or asleep, TavixServer may not be running, or this phone is on another network. The page keeps trying by itself; Retry now tries at once.',
    refusedDetails:
      'The PC answered but refused this address: TavixServer there has a new key. Scan the new QR code in its window (or printed by tavix-server), or open the full address shown there.',
    busyDetails: 'Only one page at a time can drive the PC. This page connects once the other one closes.',
    retryNow: 'Retry now',
    typingPending: (n) => `Not sent yet (offline): ${n} ${n === 1 ? 'key waits' : 'keys wait'} for the PC.`,
    screenMode: 'Screen picture',
    modeOff: 'Off',
    modeSnapshot: 'Snapshot',
    modeRefresh: 'Refresh',
    modeLive: 'Live',
    picture: 'The PC\'s screen',
    fullScreen: 'Full screen',
    closeFullScreen: 'Close full screen',
    keysMore: 'More keys: scroll sideways',
    backspace: 'Backspace',
    arrowLeft: 'Left arrow',
    arrowUp: 'Up arrow',
    arrowDown: 'Down arrow',
    arrowRight: 'Right arrow',
  },
  // The stats line (stats.js).
  statsToggle: 'Stats',
  statsRoundTrip: (ms) => `Round trip ${ms} ms`,
  statsNoRoundTrip: 'Round trip –',
  statsFps: (n) => `${n} fps`,
  statsAge: (ms) => `frame age ${ms} ms`,
  statsRate: (kb) => `${kb} KB/s`,
  statsSlow:
    'The round trip to the PC stays above 50 ms. Wi-Fi power saving (on the phone or the router) is the usual cause: turn it off, or use the 5 GHz network.',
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
  lost: (s) => `连接已断开 · ${s} 秒后重试`,
  unreachable: (s) => `无法连接电脑 · ${s} 秒后重试`,
  refused: '电脑拒绝了此地址：请扫描新的二维码',
  busy: (s) => `另一部手机已连接到这台电脑 · ${s} 秒后重试`,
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
  // Status details, typing and the screen's modes.
  ...{
    connectingDetails: '正在连接电脑…',
    lostDetails: '与电脑的连接已断开。网页会自动重新连接；点“立即重试”可马上重试。',
    unreachableDetails:
      '电脑没有响应：可能已关机或休眠、TavixServer 没有运行，或这部手机在另一个网络。网页会自动重试；点“立即重试”可马上重试。',
    refusedDetails:
      '电脑拒绝了此地址：TavixServer 已换了新的密钥。请扫描其窗口里（或 tavix-server 输出的）新二维码，或打开那里显示的完整地址。',
    busyDetails: '同一时间只能有一个网页控制电脑。另一个网页关闭后，本网页会自动连接。',
    retryNow: '立即重试',
    typingPending: (n) => `尚未发送（未连接）：${n} 个键等待发送到电脑。`,
    screenMode: '屏幕画面',
    modeOff: '关',
    modeSnapshot: '截图',
    modeRefresh: '定时刷新',
    modeLive: '实时',
    picture: '电脑屏幕',
    fullScreen: '全屏',
    closeFullScreen: '退出全屏',
    keysMore: '更多按键：左右滑动',
    backspace: '退格',
    arrowLeft: '左方向键',
    arrowUp: '上方向键',
    arrowDown: '下方向键',
    arrowRight: '右方向键',
  },
  // 统计行（stats.js）
  statsToggle: '统计',
  statsRoundTrip: (ms) => `往返 ${ms} 毫秒`,
  statsNoRoundTrip: '往返 –',
  statsFps: (n) => `${n} 帧/秒`,
  statsAge: (ms) => `画面延迟 ${ms} 毫秒`,
  statsRate: (kb) => `${kb} KB/秒`,
  statsSlow: '到电脑的往返时间持续超过 50 毫秒。通常是 Wi-Fi 省电（手机或路由器上）造成的：请关闭省电，或改用 5 GHz 网络。',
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
  fullDetails: 'Four pages already play on this PC, one pad each. This page joins once one of them closes.',
});
Object.assign(ZH, {
  player: (n) => `玩家 ${n}`,
  full: (s) => `已有四个玩家连接到这台电脑，${s} 秒后重试…`,
  fullDetails: '这台电脑上已有四个网页在玩，每个网页一个手柄。其中一个关闭后，本网页会自动加入。',
});

// ---- the bar's name, another tab, the screen's modes and quality ----
Object.assign(EN, {
  nameOnPc: 'Name on the PC',
  nameHint: 'The PC lists this phone under this name.',
  replaced: (s) => `Opened in another tab · rejoining in ${s} s`,
  replacedDetails:
    'This page was opened again in another tab, which took its place on the PC. This page joins again by itself as a new player; close it if you play in the other tab.',
  screenModesHint: 'Snapshot: one picture · Refresh: a picture every few seconds · Live: the screen as it moves, Touch to control it',
  quality30: '30 · faster',
  quality50: '50',
  quality80: '80 · sharper',
});
Object.assign(ZH, {
  nameOnPc: '电脑上显示的名称',
  nameHint: '电脑用这个名称列出这部手机。',
  replaced: (s) => `已在另一个标签页打开 · ${s} 秒后重新加入`,
  replacedDetails: '此网页在另一个标签页中又打开了一次，那个标签页接替了它在电脑上的位置。本网页会自动以新玩家身份重新加入；如果你在另一个标签页里玩，请关闭本网页。',
  screenModesHint: '截图：拍一张画面 · 定时刷新：每隔几秒一张 · 实时：画面随电脑变化，打开“触控”可直接操作',
  quality30: '30 · 更快',
  quality50: '50',
  quality80: '80 · 更清晰',
});

// ---- the phone's motion (motion.js) ----
Object.assign(EN, {
  motion: 'Motion',
  motionOff: 'Sends the phone\'s tilt and turns',
  motionOn: 'Sending the phone\'s tilt and turns',
  motionSecureAt: 'Needs the secure page: ',
  motionSecureOnly: 'Needs a secure (https) page',
  motionNoSensor: 'This browser gives no motion data',
  motionRefused: 'Motion access was not allowed',
});
Object.assign(ZH, {
  motion: '体感',
  motionOff: '发送手机的倾斜和转动',
  motionOn: '正在发送手机的倾斜和转动',
  motionSecureAt: '需在安全网页上使用：',
  motionSecureOnly: '需要安全网页（https）',
  motionNoSensor: '此浏览器没有提供体感数据',
  motionRefused: '未获允许使用体感',
});
