// The card editor: adds cards one after another, or edits one card.

import { cutText } from "../../shared/quiz.js";
import { h, button, openModal } from "./dom.js";
import { DESKTOP_TEXT } from "../../shared/desktop-text.js";

const FIELDS = [
  { key: "front", label: "正面", max: 200, placeholder: "单词、术语或问题" },
  { key: "reading", label: "读音", max: 200, placeholder: "假名、音标、拼音（可留空）" },
  {
    key: "accent",
    label: "音调",
    max: 12,
    placeholder: "日语音调：0、1、2…（可留空）",
    title: "0 = 平板型，n = 读到第 n 拍之后下降；有几种读法用逗号隔开，例如 3,0",
  },
  { key: "back", label: "背面", max: 2000, rows: 3, placeholder: "释义、答案或解释（可留空）" },
  { key: "example", label: "例句", max: 1000, rows: 2, placeholder: "例句（可留空）" },
  { key: "note", label: "备注", max: 2000, rows: 2, placeholder: "助记、补充…只在鼠标悬停弹幕时显示（可留空）" },
];

const NEXT_FIELD = { front: "reading", reading: "back" };

// With `card`, edits it through update(patch); without, adds through add(card), staying open.
export function openCardEditor({ card, add, update, onSaved }) {
  const editing = !!card;
  const inputs = {};
  let saving = false;
  const hint = h("p", { class: "editor-hint" }, DESKTOP_TEXT.sendKeys + " 添加下一张");

  const fields = FIELDS.map((f) => {
    const props = {
      maxLength: f.max,
      placeholder: f.placeholder,
      title: f.title,
      value: editing ? card[f.key] || "" : "",
      oninput: () => input.classList.remove("invalid"),
      onkeydown: (e) => onKey(e, f.key),
    };
    const input = f.rows ? h("textarea", { ...props, rows: f.rows }) : h("input", { ...props, type: "text" });
    inputs[f.key] = input;
    return h("label", { class: "field" }, h("span", null, f.label), input);
  });

  function onKey(e, key) {
    if (e.isComposing) return;
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      save();
      return;
    }
    if (e.key === "Enter" && NEXT_FIELD[key] && !e.shiftKey) {
      e.preventDefault();
      inputs[NEXT_FIELD[key]].focus();
    }
  }

  async function save() {
    if (saving) return;
    const values = {};
    for (const f of FIELDS) values[f.key] = inputs[f.key].value.trim();
    if (!values.front) {
      inputs.front.classList.add("invalid");
      inputs.front.focus();
      return;
    }
    saving = true;
    const answer = editing ? await update(values) : await add(values);
    saving = false;
    if (answer === null || answer === undefined) return;
    await onSaved(answer);
    if (editing) {
      modal.close();
      return;
    }
    for (const f of FIELDS) inputs[f.key].value = "";
    inputs.front.focus();
    hint.textContent = "已添加「" + cutText(values.front, 14) + "」，可以接着填下一张";
  }

  const form = h(
    "form",
    {
      class: "card-form",
      onsubmit: (e) => {
        e.preventDefault();
        save();
      },
    },
    fields,
    editing ? null : hint,
  );
  const footer = editing
    ? [button("取消", { onClick: () => modal.close() }), button("保存", { kind: "primary", onClick: save })]
    : [button("关闭", { onClick: () => modal.close() }), button("添加", { kind: "primary", onClick: save })];
  const modal = openModal({ title: editing ? "编辑卡片" : "添加卡片", body: form, footer, width: 520 });
  inputs.front.focus();
  return modal;
}
