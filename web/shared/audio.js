// The applications the user chose not to count as playing sound or using the microphone.

export function ignoredAudioApps(text) {
  const names = String(text || "")
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
  return [...new Set(names)];
}
