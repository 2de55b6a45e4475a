// Texts that send the user to a place on their desktop. The pages were worded for a desktop with
// a menu bar, a Command key, system voices to download and windows hidden from capture; where
// the program runs on Linux ("linux" in the state's env) those places do not exist, so each text
// names what is there instead. Every other platform keeps the original wording.

const ORIGINAL = {
  statusIcon: "菜单栏图标",
  sendKeys: "⌘/Ctrl + Enter",
  loginHelp: "可以到「系统设置 → 通用 → 登录项」里手动添加 Zorvane。",
  voiceRow:
    "用系统自带的语音，不联网。觉得不好听的话，可以到「系统设置 → 辅助功能 → 朗读内容 → 系统语音 → 管理语音」里下载名字带「优化音质」「高音质」的语音，应用会自动优先用它们。",
  voiceMissing: "可以到「系统设置 → 辅助功能 → 朗读内容 → 系统语音 → 管理语音」里下载。",
  captureNote: "",
};

const LINUX = {
  statusIcon: "托盘图标",
  sendKeys: "Ctrl + Enter",
  loginHelp: "可以在桌面的「开机启动」设置里手动添加 Zorvane。",
  voiceRow: "用程序自带的语音，不联网。",
  voiceMissing: "程序自带的语音里没有这些语言。",
  captureNote: "这台电脑的桌面（X11）不让程序挡住截图，所以这一项用不了。",
};

export function desktopText(platform) {
  return platform === "linux" ? LINUX : ORIGINAL;
}

// Hiding windows from screen capture needs the desktop's help, which X11 does not give.
export function canHideFromCapture(platform) {
  return platform !== "linux";
}
