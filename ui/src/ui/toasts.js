// Toast pills in a fixed column; plain text only.

let container = null;

function toastContainer() {
  if (!container || !container.isConnected) {
    container = document.createElement('div');
    container.className = 'toast-container';
    document.body.appendChild(container);
  }
  return container;
}

const ICONS = { ok: '✓', err: '!' };

export function showToast(message, kind = 'info', durationMs = 2000) {
  const pill = document.createElement('div');
  pill.className = 'toast-pill';
  const icon = document.createElement('span');
  icon.className = `toast-icon ${kind}`;
  icon.textContent = ICONS[kind] ?? 'i';
  const text = document.createElement('span');
  text.textContent = String(message ?? '');
  pill.append(icon, text);
  toastContainer().appendChild(pill);
  setTimeout(() => {
    pill.style.transition = 'opacity 220ms ease';
    pill.style.opacity = '0';
    setTimeout(() => pill.remove(), 240);
  }, durationMs);
  return pill;
}
