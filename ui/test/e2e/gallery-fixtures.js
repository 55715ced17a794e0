// The gallery dialogs' browser tests: accounts as the native side reads them
// (a session file of the harness's connection folder and the fake's profile
// answer), the fake's rules replaced per check, the browser half of a sign-in,
// and gallery list items as the service sends them.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EMPTY_SALES_PREVIEW } from './share-fixtures.js';

// The bearer token the fake accepts and the session files carry.
export const TOKEN = 'at_gallery_dialogs_test';
export const TOKENS = { [TOKEN]: {} };

// Profiles of GET /me.
const PERSON = { user_id: 'u1', display_name: 'Ann Studio', email: 'ann@example.com', account_kind: 'photographer',
  is_partner: false, terms_accepted: true };
export const PROFILES = {
  member: PERSON,
  opportunity: { ...PERSON, direct_sales_opportunity: { orders_count: 3, potential_profit_minor: 12345 } },
  partner: { user_id: 'u2', display_name: 'Pat Partner', email: 'pat@example.com', account_kind: 'partner', is_partner: true,
    terms_accepted: true, sales_enabled: true, direct_sales_opportunity: { orders_count: 3, potential_profit_minor: 12345 } },
};

export const profileRule = (profile) => ({ method: 'GET', path: '/api/v2/me', body: profile });

// Replaces the fake's rules by `rules` (and the empty sales preview).
export async function setRules(fake, rules) {
  await fetch(`${fake.origin}/__fake/rules`, { method: 'DELETE' });
  const res = await fetch(`${fake.origin}/__fake/rules`, { method: 'POST', body: JSON.stringify([...rules, EMPTY_SALES_PREVIEW]) });
  if (!res.ok) throw new Error(`rules refused: ${res.status}`);
}

// The harness's connection folder for the fake's origin.
export const connectionFolder = (harness, fake) =>
  join(harness.tmp, 'work', 'Connections', `zelnor-gallery-local-${new URL(fake.origin).port}`);

// A user session the native side finds on its next call, or none (no device session either).
export function setSession(harness, fake, signedIn) {
  const dir = connectionFolder(harness, fake);
  mkdirSync(dir, { recursive: true });
  rmSync(join(dir, 'device-session.json'), { force: true });
  if (!signedIn) {
    rmSync(join(dir, 'session.json'), { force: true });
    return;
  }
  writeFileSync(join(dir, 'session.json'), JSON.stringify({ access_token: TOKEN, refresh_token: 'rt_gallery_dialogs',
    expires_at_unix: Math.floor(Date.now() / 1000) + 3600, scope: 'profile' }));
}

// The controller's account read again, as it does after presentation.
export async function readAccount(page) {
  return page.evaluate(async () => {
    const c = window.__zsTest.controller;
    c.setGalleryAccount(await c.api.galleryAccountStatus(false));
    return c.galleryAccount;
  });
}

// The browser's half of a sign-in that the page started after log entry
// `mark`: the authorize URL the program opened, followed to its loopback callback.
export async function completeSignIn(harness, mark) {
  const opened = (await harness.waitForLog((l) => l.slice(mark).some((e) => e.name === 'opener.open_url' && e.native)))
    .slice(mark).find((e) => e.name === 'opener.open_url' && e.native);
  const res = await fetch(opened.args.url, { redirect: 'follow' });
  const page = await res.text();
  if (!page.includes('Signed in to Zelnor Dorazer!')) throw new Error(`sign-in page: ${res.status} ${page.slice(0, 200)}`);
}

// A gallery list item as GET /galleries answers it.
export function galleryItem({ id, title = '', clientName = '', status = 'published', shareUrl = null, password = null,
  mode = password ? 'password' : 'link', photos = 3 }) {
  return {
    id, title, client_name: clientName, status,
    publication: shareUrl ? { share_url: shareUrl, expires_at: '2027-02-01T00:00:00Z' } : null,
    access_policy: password ? { mode, password } : { mode },
    ordered_asset_ids: Array.from({ length: photos }, (_, i) => `${id}-a${i}`),
  };
}

// GET /galleries answering `items` (`times` answers, or every one).
export const listRule = (items, times) => ({ method: 'GET', path: '/api/v2/galleries', body: { items, next_cursor: null },
  ...(times ? { times } : {}) });
