// Numbers as the manager writes them.

const grouping = new Intl.NumberFormat("zh-CN");

export function formatNumber(n) {
  return grouping.format(n);
}

export function twoDigits(n) {
  return String(n).padStart(2, "0");
}
