// Applies the `theme` setting to the root's data-theme, following the system
// preference while the setting is "system".

let mediaQuery = null;
let onChange = null;

/**
 * @param {string} theme "dark", "light" or "system"
 * @returns {void}
 */
export function applyTheme(theme) {
  const root = document.documentElement;
  if (mediaQuery && onChange) mediaQuery.removeEventListener('change', onChange);
  mediaQuery = null;
  onChange = null;
  if (theme === 'system') {
    mediaQuery = window.matchMedia('(prefers-color-scheme: light)');
    onChange = () => root.setAttribute('data-theme', mediaQuery.matches ? 'light' : 'dark');
    mediaQuery.addEventListener('change', onChange);
    onChange();
  } else {
    root.setAttribute('data-theme', theme === 'light' ? 'light' : 'dark');
  }
}
