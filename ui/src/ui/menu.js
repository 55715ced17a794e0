// The single context menu with at most one submenu.

/**
 * One entry of a menu: a separator, or a labelled button with an optional
 * shortcut text or submenu (one level deep).
 * @typedef {Object} MenuItem
 * @property {boolean} [separator]
 * @property {string} [label]
 * @property {string} [shortcut]
 * @property {boolean} [disabled]
 * @property {MenuItem[]} [submenu]
 * @property {() => unknown} [onClick]
 */

/** @typedef {HTMLButtonElement & { _submenuItems?: MenuItem[], _disabledItem?: boolean }} MenuButton */

const HOVER_DELAY_MS = 160;
const MARGIN = 8;

/**
 * @type {{ menu: HTMLDivElement | null, submenu: HTMLDivElement | null, submenuParent: MenuButton | null,
 *   hoverTimer: ReturnType<typeof setTimeout> | null, removeListeners: (() => void) | null }}
 */
const owner = {
  menu: null,
  submenu: null,
  submenuParent: null,
  hoverTimer: null,
  removeListeners: null,
};

function cancelHover() {
  if (owner.hoverTimer !== null) {
    clearTimeout(owner.hoverTimer);
    owner.hoverTimer = null;
  }
}

function closeSubmenu() {
  if (owner.submenu) owner.submenu.remove();
  if (owner.submenuParent) owner.submenuParent.setAttribute('aria-expanded', 'false');
  owner.submenu = null;
  owner.submenuParent = null;
}

/**
 * @returns {boolean} a menu was open
 */
export function closeContextMenus() {
  cancelHover();
  const wasOpen = owner.menu !== null;
  closeSubmenu();
  owner.removeListeners?.();
  owner.removeListeners = null;
  owner.menu?.remove();
  owner.menu = null;
  return wasOpen;
}

/**
 * @param {HTMLElement} container
 * @param {MenuItem[] | undefined} items
 * @param {boolean} topLevel
 */
function buildItems(container, items, topLevel) {
  for (const item of items ?? []) {
    if (item?.separator) {
      const sep = document.createElement('div');
      sep.className = 'ctx-sep';
      container.appendChild(sep);
      continue;
    }
    const btn = /** @type {MenuButton} */ (document.createElement('button'));
    btn.type = 'button';
    btn.className = 'ctx-item';
    btn.disabled = !!item.disabled;
    const label = document.createElement('span');
    label.className = 'ctx-label';
    label.textContent = String(item.label ?? '');
    btn.appendChild(label);
    const hasSub = topLevel && Array.isArray(item.submenu) && item.submenu.length > 0;
    if (hasSub || item.shortcut) {
      const sc = document.createElement('span');
      sc.className = 'ctx-shortcut';
      sc.textContent = hasSub ? '▸' : String(item.shortcut);
      btn.appendChild(sc);
    }
    if (hasSub) {
      btn.setAttribute('aria-expanded', 'false');
      btn._submenuItems = item.submenu;
      btn._disabledItem = !!item.disabled;
      btn.addEventListener('mouseenter', () => {
        cancelHover();
        if (owner.submenu && owner.submenuParent !== btn) {
          owner.hoverTimer = setTimeout(() => openSubmenu(btn), HOVER_DELAY_MS);
        } else {
          openSubmenu(btn);
        }
      });
      btn.addEventListener('click', () => openSubmenu(btn));
    } else {
      if (topLevel) {
        btn.addEventListener('mouseenter', () => {
          cancelHover();
          if (owner.submenu) owner.hoverTimer = setTimeout(closeSubmenu, HOVER_DELAY_MS);
        });
      }
      btn.addEventListener('click', () => {
        if (btn.disabled) return;
        closeContextMenus();
        item.onClick?.();
      });
    }
    container.appendChild(btn);
  }
}

/** @param {MenuButton} parentBtn */
function openSubmenu(parentBtn) {
  cancelHover();
  if (owner.submenuParent === parentBtn) return owner.submenu;
  closeSubmenu();
  if (parentBtn._disabledItem) return null;
  const sub = document.createElement('div');
  sub.className = 'ctx-menu ctx-submenu';
  buildItems(sub, parentBtn._submenuItems, false);
  sub.addEventListener('mouseenter', cancelHover);
  document.body.appendChild(sub);
  const r = parentBtn.getBoundingClientRect();
  const w = sub.offsetWidth;
  const h = sub.offsetHeight;
  const left = r.right + w + MARGIN <= window.innerWidth ? r.right - 2 : Math.max(MARGIN, r.left - w + 2);
  const top = Math.max(MARGIN, Math.min(r.top - 5, window.innerHeight - h - MARGIN));
  sub.style.left = `${left}px`;
  sub.style.top = `${top}px`;
  parentBtn.setAttribute('aria-expanded', 'true');
  owner.submenu = sub;
  owner.submenuParent = parentBtn;
  return sub;
}

/**
 * @param {number} x
 * @param {number} y
 * @param {MenuItem[]} items
 * @param {{ anchorBottomY?: number }} [options] the menu ends at anchorBottomY (opens upward)
 * @returns {HTMLDivElement}
 */
export function showContextMenu(x, y, items, { anchorBottomY } = {}) {
  closeContextMenus();
  const menu = document.createElement('div');
  menu.className = 'ctx-menu';
  buildItems(menu, items, true);
  menu.addEventListener('scroll', closeSubmenu);
  document.body.appendChild(menu);
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  const left = Math.max(MARGIN, Math.min(x, window.innerWidth - w - MARGIN));
  const wanted = anchorBottomY !== undefined && anchorBottomY !== null ? anchorBottomY - h : y;
  const top = Math.max(MARGIN, Math.min(wanted, window.innerHeight - h - MARGIN));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  owner.menu = menu;

  const onPress = (/** @type {MouseEvent} */ e) => {
    const t = /** @type {Node} */ (e.target);
    if (owner.menu?.contains(t) || owner.submenu?.contains(t)) return;
    closeContextMenus();
  };
  const onResize = () => closeContextMenus();
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('resize', onResize);
  owner.removeListeners = () => {
    window.removeEventListener('mousedown', onPress, true);
    window.removeEventListener('resize', onResize);
  };
  return menu;
}

/**
 * @param {Element} root
 * @returns {MenuButton[]}
 */
function enabledItems(root) {
  return [.../** @type {NodeListOf<MenuButton>} */ (root.querySelectorAll(':scope > .ctx-item'))].filter((b) => !b.disabled);
}

/**
 * @param {KeyboardEvent} e
 * @returns {boolean} the open menu took the key
 */
export function handleContextMenuKey(e) {
  if (!owner.menu || e.altKey || e.metaKey || e.ctrlKey) return false;
  const keys = ['ArrowUp', 'ArrowDown', 'ArrowRight', 'ArrowLeft', 'Enter', ' ', 'Spacebar', 'Escape'];
  if (!keys.includes(e.key)) return false;
  e.preventDefault();
  e.stopImmediatePropagation();
  cancelHover();
  const root = owner.submenu ?? owner.menu;
  const items = enabledItems(root);
  const current = items.indexOf(/** @type {MenuButton} */ (document.activeElement));
  switch (e.key) {
    case 'Escape':
    case 'ArrowLeft':
      if (owner.submenu) {
        const parent = owner.submenuParent;
        closeSubmenu();
        parent?.focus();
      } else if (e.key === 'Escape' || e.key === 'ArrowLeft') {
        closeContextMenus();
      }
      break;
    case 'ArrowDown':
      if (items.length) items[current < 0 ? 0 : (current + 1) % items.length].focus();
      break;
    case 'ArrowUp':
      if (items.length) items[current < 0 ? items.length - 1 : (current - 1 + items.length) % items.length].focus();
      break;
    default: {
      if (e.repeat) break;
      const item = current >= 0 ? items[current] : null;
      if (!item) break;
      if (item._submenuItems) {
        const sub = openSubmenu(item);
        if (sub) enabledItems(sub)[0]?.focus();
      } else if (e.key !== 'ArrowRight') {
        item.click();
      }
    }
  }
  return true;
}
