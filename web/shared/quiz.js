// The self-test's questions: which cards are asked, and the wrong options of a choice question.

export const QUIZ_SCOPES = Object.freeze(["unfamiliar", "familiar", "all"]);
export const QUIZ_MODES = Object.freeze(["recall", "choice"]);
export const CHOICES = 4;

const FAMILIAR = 2;

export function meaningOf(card) {
  return typeof card.back === "string" ? card.back.trim() : "";
}

export function inScope(card, scope) {
  if (scope === "familiar") return card.state === FAMILIAR;
  if (scope === "unfamiliar") return card.state !== FAMILIAR;
  return true;
}

// Fisher-Yates from the last index down, on a copy.
export function shuffle(list, random) {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// White-space runs folded, trimmed, and cut to `max` characters with "…" in the last place.
export function cutText(text, max) {
  const folded = String(text || "").replace(/\s+/g, " ").trim();
  const chars = Array.from(folded);
  if (chars.length <= max) return folded;
  return chars.slice(0, max - 1).join("") + "…";
}

function wrongOptions(card, cards, random) {
  const right = meaningOf(card);
  const seen = new Set([right]);
  const candidates = shuffle(cards, random);
  const ordered = [
    ...candidates.filter((c) => c.deckId === card.deckId),
    ...candidates.filter((c) => c.deckId !== card.deckId),
  ];
  const wrong = [];
  for (const candidate of ordered) {
    if (wrong.length === CHOICES - 1) break;
    const meaning = meaningOf(candidate);
    if (!meaning || seen.has(meaning)) continue;
    seen.add(meaning);
    wrong.push(meaning);
  }
  return wrong;
}

export function buildQuiz(cards, options = {}) {
  const { scope = "unfamiliar", mode = "recall", count = 20, random = Math.random } = options;
  let pool = cards.filter((c) => inScope(c, scope));
  if (mode === "choice") pool = pool.filter((c) => meaningOf(c) !== "");
  if (pool.length === 0) return { questions: [], reason: "empty" };
  const picked = shuffle(pool, random).slice(0, count > 0 ? count : pool.length);
  if (mode !== "choice") return { questions: picked.map((card) => ({ card })) };
  const questions = [];
  for (const card of picked) {
    const wrong = wrongOptions(card, cards, random);
    if (wrong.length < CHOICES - 1) return { questions: [], reason: "few" };
    const right = meaningOf(card);
    const options4 = shuffle([right, ...wrong], random);
    questions.push({ card, options: options4, answer: options4.indexOf(right) });
  }
  return { questions };
}
