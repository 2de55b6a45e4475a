// The settings page: every change shows at once and reaches the core without a save button.

import { DEFAULT_CUES } from "../../shared/defaults.js";
import { REVIVE_DAYS } from "../../shared/scheduler.js";
import { FREQUENCY_STEPS, nearestStep } from "../../shared/frequency.js";
import { cueLines, speechLangLabel } from "../../shared/speech.js";
import { ignoredAudioApps } from "../../shared/audio.js";
import { poolRoundText } from "../../shared/time-text.js";
import { h, clear, button, slider, toast, openModal } from "./dom.js";
import { createSettingsSync } from "./settings-sync.js";
import { createPreview } from "./settings-preview.js";
import { IDLE_CHOICES, createSettingControls, settingRow as row } from "./setting-controls.js";
import { voiceNote } from "./voice-note.js";
import { DESKTOP_TEXT } from "../../shared/desktop-text.js";

const DRAG_REBUILD_MS = 220;
const RESIZE_REBUILD_MS = 150;
const PREVIEW_KEYS = ["style", "fontSize", "colorMode", "content", "maxChars", "speed", "showReading", "showExample"];
const DRAGGED_KEYS = new Set(["fontSize", "maxChars", "speed"]);

const PREVIEW_REASONS = {
  off: "弹幕现在是关着的（或在暂停中），先打开左上角的开关。",
  starting: "弹幕窗口还在启动，稍等一下再试。",
  empty: "没有可飘的内容：先启用或导入一个词库。",
  busy: "上一条还没飘完，稍等一下再试。",
  reading: "正在读书，词库弹幕先停着。把书收起来（读书页右上角）再试。",
};

const MODE_HINTS = {
  familiarize:
    "未眼熟的里面只让一小批反复出现，你把哪条标成已眼熟，就换一条新的进来。背大词库时用这个，不然同一个词要隔很久才能再见一面。",
  random: "在所有未眼熟的内容里均匀随机抽。内容不多、只想随便看看的时候用。",
};

const TOUCHBAR_TEXT =
  "Touch Bar 上一次飘一条，经过的时候会暂时盖住当前应用在 Touch Bar 上的按钮，飘完就还回去；右边的亮度、音量不受影响。想马上收起来，点 Touch Bar 最左边的 ×。";

const percent = (v) => Math.round(v * 100);

export function paceNote(s) {
  if (s.mode === "random") {
    return "纯随机模式下不使用轮换池：所有未眼熟的内容机会均等。眼熟不眼熟一样由你自己标。";
  }
  return (
    "按现在的设置，池里的 " + s.poolSize + " 条大约每 " + poolRoundText(s.poolSize, s.intervalSec) +
    "各出现一次。眼熟不眼熟由你自己决定：鼠标移到弹幕上点「已眼熟」，或者在词库页里标；不标的会一直留在池里接着飘。"
  );
}

export function cueSummary(cueText) {
  const lines = cueLines(cueText);
  const firstTwo = lines.slice(0, 2).map((l) => l.replace(/[。！？!?.，,]+$/, ""));
  return (
    "弹幕刚出现时先说一句「" + firstTwo.join("」「") +
    "」之类的话，提醒自己先回想一下，等单词露出来再听答案。只在自动朗读时有，每次随机挑一句（现在有 " +
    lines.length + " 句）。"
  );
}

function section(title, ...rows) {
  return h("section", { class: "set-section" }, h("h2", null, title), rows);
}

export function mountSettingsView(root, ctx) {
  let state = ctx.getState();
  const sync = createSettingsSync(ctx, state.settings);
  const s = () => sync.get();
  const timers = {};
  const later = (name, ms, fn) => {
    clearTimeout(timers[name]);
    timers[name] = setTimeout(fn, ms);
  };
  root.classList.add("settings-page");

  const change = (patch) => {
    sync.change(patch);
    react(Object.keys(patch));
  };

  const controls = createSettingControls({ get: s, change, api: ctx.api, env: () => ctx.getState().env });
  const { toggle: sw, segmented: seg, slider: sl } = controls;

  // Preview ----------------------------------------------------------------------------------
  const preview = createPreview();
  const rebuild = () => preview.build(s());
  const resizeObserver = new ResizeObserver(() => later("resize", RESIZE_REBUILD_MS, rebuild));

  const tryPreview = async () => {
    const answer = await ctx.call("preview").catch(() => null);
    if (answer && !answer.ok) toast(PREVIEW_REASONS[answer.reason] || "现在飘不了", { kind: "error" });
  };
  const trySpeak = async () => {
    const answer = await ctx.call("speakSample").catch(() => null);
    if (!answer || answer.ok) return;
    let text = "现在读不了，稍后再试。";
    if (answer.reason === "empty") text = "没有可读的内容：先启用或导入一个词库。";
    if (answer.reason === "novoice") {
      text = "系统里没有「" + speechLangLabel(answer.lang) + "」的语音，读不了「" + answer.front + "」。";
    }
    toast(text, { kind: "error" });
  };

  // Dynamic texts ----------------------------------------------------------------------------
  const modeHint = h("span");
  const speedHint = h("span");
  const paceEl = h("p", { class: "section-note" });
  const cueText = h("span");
  const loginWarn = h("p", { class: "warn" }, "系统没有接受这项设置。" + DESKTOP_TEXT.loginHelp);
  const audioStatus = h("div", { class: "audio-status" });
  const micStatus = h("div", { class: "audio-status" });
  const voiceNoteEl = h("p", { class: "warn section-note voice-note" });
  const revive =
    "眼熟了不等于记住了。按艾宾浩斯遗忘曲线，标成已眼熟之后隔 " + REVIVE_DAYS.slice(0, 6).join("、") +
    " 天……各返生一次：变回未眼熟、回到轮换池里（比还没轮到的优先）。还认识就再标一次已眼熟，下一次隔得更久；不认识了就让它接着飘。关掉的话，标成已眼熟的就不再出现了。";

  const recorder = (key, okKey) => controls.shortcut(key, () => state[okKey] !== false);
  const recorders = [recorder("shortcutToggle", "shortcutOk"), recorder("shortcutFamiliar", "shortcutFamiliarOk")];

  // Sections ---------------------------------------------------------------------------------
  const frequency = slider({
    min: 0,
    max: FREQUENCY_STEPS.length - 1,
    value: nearestStep(s().intervalSec),
    format: (i) => "约 " + FREQUENCY_STEPS[i] + " 秒一条",
    label: "出现频率",
    onInput: (i) => change({ intervalSec: FREQUENCY_STEPS[i] }),
  });

  const touchBarRow = () => {
    const status = state.env.touchBar;
    if (status === "ok" || status === "failed") {
      return row(
        "显示位置",
        TOUCHBAR_TEXT,
        seg("target", [["screen", "屏幕"], ["touchbar", "Touch Bar"], ["both", "都显示"]]),
        status === "failed" ? h("p", { class: "warn" }, "Touch Bar 这次没能启动，弹幕先显示在屏幕上。重启应用后会再试。") : null,
      );
    }
    if (status === "esc") {
      return row("显示位置", "这台电脑的 Esc 键也在 Touch Bar 上，弹幕经过时会把它挡住，所以没有开放「显示在 Touch Bar 上」。", h("span", { class: "muted" }, "屏幕"));
    }
    if (status === "missing") {
      return row("显示位置", "没找到 Touch Bar 小助手程序。开发版要先把 zv-touchbar 编译出来，放在主程序旁边。", h("span", { class: "muted" }, "屏幕"));
    }
    return null;
  };

  const audioRows = state.audio && state.audio.available
    ? [
        row(
          "别的应用在放声音时不自动朗读",
          "听音乐、看视频的时候，自动朗读先停下，安静了再接着读。鼠标悬停、点小喇叭这些你主动要听的照读。有的应用一直占着扬声器却没出声（比如某些聊天软件），可以设成不算它。",
          sw("quietWhenAudio", "别的应用在放声音时不自动朗读"),
          audioStatus,
        ),
        row(
          "麦克风在用时不朗读",
          "开会、语音输入（听写）、录音的时候，正在读的马上停下，自动朗读和悬停朗读都先不读，免得被麦克风收进去；麦克风关了再接着读。点小喇叭、「读一条试试」照读。只看麦克风有没有在用，不录音。",
          sw("quietWhenMic", "麦克风在用时不朗读"),
          micStatus,
        ),
      ]
    : [];

  // The desktop cannot honour this switch; it stays in view, off limits, with the reason under it.
  function captureRow() {
    const control = sw("hideFromCapture", "截图和共享屏幕时隐藏");
    control.input.disabled = true;
    const why = h("p", { class: "set-desc capture-note" }, DESKTOP_TEXT.captureNote);
    return row("截图和共享屏幕时隐藏", "开会共享屏幕时别人看不到弹幕。个别录屏软件可能仍会录到。", control, why);
  }

  const rows = {};
  root.append(
    h(
      "header",
      { class: "page-head" },
      h("h1", null, "弹幕设置"),
      button("试飘一条", { iconName: "play", onClick: tryPreview }),
    ),
    preview.stage,
    section(
      "外观",
      row("样式", "胶囊在任何背景上都看得清；描边文字遮挡更少。", seg("style", [["pill", "胶囊"], ["outline", "描边文字"]])),
      row("字号", null, sl("fontSize", { min: 14, max: 56, step: 1, format: (v) => v + " px", label: "字号" })),
      row("不透明度", null, sl("opacity", { min: 20, max: 100, step: 5, format: (v) => v + "%", label: "不透明度", toControl: percent, fromControl: (v) => v / 100 })),
      row("颜色", null, seg("colorMode", [["deck", "跟随词库"], ["white", "白色"], ["random", "彩色随机"]])),
      row(
        "显示内容",
        "「稍后揭晓」会先只露出正面，给自己几秒钟回想。",
        controls.select("content", [["both", "正面 + 背面"], ["reveal", "先正面，稍后揭晓背面"], ["front", "只显示正面"]], "显示内容"),
      ),
      row("背面最多显示", "太长的解释在弹幕上会被截断，鼠标悬停时能看到全文。", sl("maxChars", { min: 10, max: 150, step: 5, format: (v) => v + " 字", label: "背面最多显示" })),
      row("显示读音", "单词后面跟着显示假名、音标或拼音（卡片里填了「读音」才有）。", sw("showReading", "显示读音")),
      row("显示例句", "有例句的卡片在弹幕下面多显示一行例句。", sw("showExample", "显示例句")),
    ),
    section(
      "节奏",
      row("出现频率", null, frequency),
      row("飘完一条再飘下一条", "屏幕上一次只有一条：上一条完全飘出去了，下一条才出来。开着的时候，「出现频率」是两条之间最少隔多久。", sw("oneAtATime", "飘完一条再飘下一条")),
      (rows.waitForSpeech = row("读完一条再飘下一条", "上一条读完了，下一条才出来，每一条都读得到。要开着下面的「出现时自动朗读」才有用。", sw("waitForSpeech", "读完一条再飘下一条"))),
      row("滚动速度", speedHint, sl("speed", { min: 20, max: 250, step: 5, format: (v) => v + " 像素/秒", label: "滚动速度" })),
      touchBarRow(),
      row("显示区域", "弹幕只会出现在屏幕的这一部分。", seg("region", [["top-quarter", "顶部 ¼"], ["top-half", "上半屏"], ["full", "全屏"], ["bottom-half", "下半屏"], ["bottom-quarter", "底部 ¼"]])),
      row("显示器", null, seg("displays", [["all", "所有显示器"], ["primary", "仅主显示器"]])),
    ),
    section(
      "朗读",
      row("语音", DESKTOP_TEXT.voiceRow, null),
      row("出现时自动朗读", "单词完全飘进来了就读一遍：先看见，再听见。上一条还没读完时，新出来的这条不读（想每一条都读到，打开上面的「读完一条再飘下一条」）。", sw("speakOnAppear", "出现时自动朗读")),
      (rows.speakCue = row("读之前先提示一句", h("span", null, cueText, " ", h("button", { type: "button", class: "link-btn", onclick: editCues }, "编辑提示语")), sw("speakCue", "读之前先提示一句"))),
      audioRows,
      row("鼠标悬停时朗读", "把鼠标停到弹幕上就读这一条。弹出的卡片上也有朗读按钮，随时可以再听一遍。和下面的「鼠标悬停时暂停」互不影响。", sw("speakOnHover", "鼠标悬停时朗读")),
      row("连释义一起读", "读完单词接着读释义，用释义自己的语言：中文释义用中文读，里面夹着的英文单词用英文读，词性标记（v. n.）不读。只读弹幕上显示得下的那么长（见「背面最多显示」），自动朗读时等释义飘进来了才读。", sw("speakBack", "连释义一起读")),
      row("连例句一起读", "例句原文用词库的语言读。自动朗读时要等例句自己飘进来了才读。", sw("speakExample", "连例句一起读")),
      (rows.speakExampleTranslation = row("连例句翻译一起读", "读完例句原文接着读后面跟着的翻译，同样用翻译自己的语言（中文翻译用中文读）。", sw("speakExampleTranslation", "连例句翻译一起读"))),
      row("读完再把单词读几遍", "释义、例句都读完之后，回头把单词再读几遍，加深印象。没开「连释义 / 连例句一起读」的话，就是把单词连着多读几遍。", sw("speakRepeat", "读完再把单词读几遍")),
      (rows.speakRepeatTimes = row("再读几遍", null, sl("speakRepeatTimes", { min: 1, max: 5, step: 1, format: (v) => v + " 遍", label: "再读几遍" }))),
      row("语速", null, sl("speakRate", { min: 50, max: 150, step: 5, format: (v) => (v === 100 ? "正常" : v + "%"), label: "语速", toControl: percent, fromControl: (v) => v / 100 })),
      row("音量", "相对于系统音量。", sl("speakVolume", { min: 0, max: 100, step: 5, format: (v) => v + "%", label: "音量", toControl: percent, fromControl: (v) => v / 100 })),
      row("试听", "读哪种语言跟着词库走，可以在词库页右上角改。", button("读一条试试", { iconName: "volume", onClick: trySpeak })),
      voiceNoteEl,
    ),
    section(
      "记忆方式",
      row("抽词方式", modeHint, seg("mode", [["familiarize", "脸熟轮换"], ["random", "纯随机"]])),
      (rows.poolSize = row("轮换池大小", "未眼熟的里面同时有多少条在轮换。越小重复得越密。", sl("poolSize", { min: 5, max: 100, step: 1, format: (v) => v + " 条", label: "轮换池大小" }))),
      row("眼熟之后会返生", revive, sw("revive", "眼熟之后会返生")),
      paceEl,
    ),
    section(
      "交互与系统",
      row("鼠标悬停时暂停", "把鼠标移到弹幕上，它会停住并展开完整内容，还能标成「已眼熟」。关掉后鼠标移上去不再停住和展开（要标已眼熟只能到词库页里标）。", sw("hover", "鼠标悬停时暂停")),
      row("开关弹幕的快捷键", "在任何应用里都能用。点击右侧后按下新的组合键；按 Delete 清除。", recorders[0].button, recorders[0].warn),
      row("标成已眼熟的快捷键", "不用挪鼠标：看着刚飘过的那条觉得眼熟了，按一下就标成已眼熟（屏幕上有好几条时，指最后出来的那条），屏幕下方会闪一句话告诉你标了谁。还是这一条的时候再按一次就是撤销。", recorders[1].button, recorders[1].warn),
      row("离开电脑后自动暂停", "这么久没有任何键盘鼠标操作就先不飘：没人看的时候飘了也是白飘。", controls.select("idlePauseMin", IDLE_CHOICES, "离开电脑后自动暂停", Number)),
      row("开机自动启动", "登录后在后台运行，只显示" + DESKTOP_TEXT.statusIcon + "。", sw("launchAtLogin", "开机自动启动"), loginWarn),
      captureRow(),
    ),
    section(
      "数据",
      row("数据位置", h("span", { class: "path" }, state.env.dataDir), button("打开文件夹", { iconName: "folder", onClick: () => ctx.call("openDataDir").catch(() => {}) })),
      row("版本", "Zorvane " + state.env.version, null),
    ),
  );

  // Reactions --------------------------------------------------------------------------------
  function statusBlock(el, { on, names, ignoreKey, lead, tail, idle, active }) {
    clear(el);
    el.hidden = !on || !state.audio.available;
    if (el.hidden) return;
    const ignored = ignoredAudioApps(s()[ignoreKey]);
    const counted = names.filter((n) => !ignored.includes(n));
    const setIgnored = (list) => change({ [ignoreKey]: list.join("\n") });
    if (counted.length > 0) {
      const parts = [];
      counted.forEach((name, i) => {
        if (i > 0) parts.push("、");
        parts.push(h("b", null, name));
        if (state.audio.mode !== "device") {
          parts.push("（", h("button", { type: "button", class: "link-btn", onclick: () => setIgnored([...ignored, name]) }, "不算它"), "）");
        }
      });
      el.append(h("p", null, lead, parts, tail));
    } else if (active) el.append(h("p", null, idle));
    if (ignored.length > 0) {
      const parts = [];
      ignored.forEach((name, i) => {
        if (i > 0) parts.push("、");
        parts.push(name, "（", h("button", { type: "button", class: "link-btn", onclick: () => setIgnored(ignored.filter((n) => n !== name)) }, "恢复"), "）");
      });
      el.append(h("p", { class: "muted" }, "不算在内：", parts));
    }
  }

  function renderAudio() {
    const audio = state.audio || {};
    statusBlock(audioStatus, {
      on: s().quietWhenAudio,
      names: audio.playing || [],
      ignoreKey: "audioIgnore",
      lead: "现在在放声音：",
      tail: "。自动朗读先停着，安静了再接着读。",
      idle: "现在没有别的应用在放声音。",
      active: audio.active,
    });
    statusBlock(micStatus, {
      on: s().quietWhenMic,
      names: (audio.mic && audio.mic.listening) || [],
      ignoreKey: "micIgnore",
      lead: "现在在用麦克风：",
      tail: "。朗读先停着，麦克风关了再接着读。",
      idle: "现在没有应用在用麦克风。",
      active: audio.active,
    });
  }

  function editCues() {
    const area = h("textarea", { rows: 10, maxLength: 2000, placeholder: DEFAULT_CUES.join("\n"), value: cueLines(s().cueText).join("\n") });
    const modal = openModal({
      title: "提示语",
      width: 440,
      body: [h("p", null, "一行一句。弹幕刚出现时从里面随机挑一句来说（不会连着两次说同一句），然后等单词完全露出来再读单词。"), area],
      footer: [
        button("恢复默认", { onClick: () => { area.value = DEFAULT_CUES.join("\n"); } }),
        button("取消", { onClick: () => modal.close() }),
        button("保存", {
          kind: "primary",
          onClick: () => {
            const lines = area.value.split("\n").map((l) => l.trim()).filter(Boolean);
            change({ cueText: (lines.length > 0 ? lines : DEFAULT_CUES).join("\n") });
            modal.close();
          },
        }),
      ],
    });
  }

  function react(keys) {
    const v = s();
    const has = (...names) => names.some((n) => keys.includes(n));
    if (has("opacity", "fontSize")) preview.setLook(v);
    const look = keys.filter((k) => PREVIEW_KEYS.includes(k));
    if (look.length > 0) {
      if (look.every((k) => DRAGGED_KEYS.has(k))) later("preview", DRAG_REBUILD_MS, rebuild);
      else rebuild();
    }
    if (has("cueText", "speakOnAppear")) cueText.textContent = cueSummary(v.cueText);
    rows.speakCue.classList.toggle("dim", !v.speakOnAppear);
    rows.waitForSpeech.classList.toggle("dim", !v.speakOnAppear);
    rows.speakExampleTranslation.classList.toggle("dim", !v.speakExample);
    rows.speakRepeatTimes.classList.toggle("dim", !v.speakRepeat);
    rows.poolSize.classList.toggle("dim", v.mode !== "familiarize");
    if (has("quietWhenAudio", "audioIgnore", "quietWhenMic", "micIgnore")) renderAudio();
    if (has("speed")) speedHint.textContent = "一条弹幕横穿这块屏幕大约 " + Math.round(window.screen.width / v.speed) + " 秒。";
    if (has("mode")) modeHint.textContent = MODE_HINTS[v.mode] || "";
    if (has("mode", "poolSize", "intervalSec")) paceEl.textContent = paceNote(v);
  }

  function setControls(keys) {
    controls.show(keys);
    if (keys.includes("intervalSec")) frequency.set(nearestStep(s().intervalSec));
  }

  function renderFlags() {
    loginWarn.hidden = !(s().launchAtLogin && state.loginItem === false);
    voiceNoteEl.textContent = voiceNote(state.decks, state.env.voiceLangs);
    voiceNoteEl.hidden = !voiceNoteEl.textContent;
    for (const r of recorders) r.render();
  }

  react(Object.keys(s()));
  renderAudio();
  renderFlags();
  resizeObserver.observe(preview.stage);

  return {
    update(next) {
      state = next;
      const changed = sync.incoming(next.settings);
      setControls(changed);
      renderAudio();
      renderFlags();
      react(changed);
    },
    destroy() {
      for (const t of Object.values(timers)) clearTimeout(t);
      resizeObserver.disconnect();
      preview.stop();
      for (const r of recorders) r.stop();
      sync.flush();
    },
  };
}
