// Generated photo folders for the viewer's browser tests (zs-fixtures from
// the harness's bin folder).
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

const bin = () => join(dirname(process.env.ZS_UI_HARNESS), 'zs-fixtures');

export function fixtureJpeg(path, width, height) {
  execFileSync(bin(), ['jpeg', '--size', `${width}x${height}`, '--quality', '40', '-o', path]);
  return path;
}

// A DNG with an embedded preview; `sensor` adds decodable sensor data.
export function fixtureDng(path, { preview = '1600x1067', sensor = false } = {}) {
  const args = ['raw', '--layout', 'dng', '--preview', preview, '-o', path];
  if (sensor) args.push('--sensor', 'rggb', '--size', '600x400');
  execFileSync(bin(), args);
  return path;
}

// `count` copies of one JPEG of the given size, IMG_1.jpg … IMG_{count}.jpg.
export function jpegFolder(dir, count, width, height) {
  mkdirSync(dir, { recursive: true });
  const first = fixtureJpeg(join(dir, 'IMG_1.jpg'), width, height);
  for (let i = 2; i <= count; i++) copyFileSync(first, join(dir, `IMG_${i}.jpg`));
  return dir;
}

export { commands } from './harness.js';
export const query = (e) => (typeof e.query === 'string' ? e.query : new URLSearchParams(e.query ?? {}).toString());
export const previewRequests = (log, flag) => log.filter((e) => e.kind === 'image-request'
  && e.path.startsWith('/preview/') && (!flag || new URLSearchParams(query(e)).get(flag) === '1'));
export const idOf = (path) => Number(path.split('/').pop());
