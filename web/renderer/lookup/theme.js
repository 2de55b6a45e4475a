// Before the first paint: the theme, the mode and the transparent background from the query.
(() => {
  const query = new URLSearchParams(window.location.search);
  const root = document.documentElement;
  const themes = ['light', 'dark', 'eye', 'green', 'auto'];
  const theme = query.get('theme');
  root.dataset.theme = themes.includes(theme) ? theme : 'auto';
  root.classList.add(query.get('mode') === 'strip' ? 'mode-strip' : 'mode-page');
  if (query.get('bg') === 'none') root.classList.add('no-bg');
})();
