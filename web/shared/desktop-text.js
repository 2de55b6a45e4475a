// Texts that send the user to a place on the Linux desktop the program runs on: its tray, its
// keys and autostart settings, the voices the program brings along, and why windows cannot be
// hidden from screen capture there (X11 gives no such help).

export const DESKTOP_TEXT = Object.freeze({
  statusIcon: "托盘图标",
  sendKeys: "Ctrl + Enter",
  loginHelp: "可以在桌面的「开机启动」设置里手动添加 Zorvane。",
  voiceRow: "用程序自带的语音，不联网。",
  voiceMissing: "程序自带的语音里没有这些语言。",
  captureNote: "这台电脑的桌面（X11）不让程序挡住截图，所以这一项用不了。",
});
