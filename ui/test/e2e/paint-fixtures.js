// The folder of known pictures the paint checks look at, and the in-page probe
// (ui/test/paint/probe.js) fed by playwright screenshots.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = () => join(dirname(process.env.ZS_UI_HARNESS), 'zs-fixtures');
export const probeFile = join(dirname(fileURLToPath(import.meta.url)), '..', 'paint', 'probe.js');

// Quadrant photos (red, green / blue, yellow): landscape, portrait, tiny,
// large, a DNG's preview, orientation 6, one to mark; a text file named .jpg, and a
// 6000 × 4000 JPEG cut short after 40 % of its bytes.
export const quadJpeg = (path, size, ...extra) => execFileSync(fixtures(), ['jpeg', '--size', size, ...extra, '-o', path]);

export function paintFolder(dir) {
  mkdirSync(dir, { recursive: true });
  const jpeg = (name, size, ...extra) => quadJpeg(join(dir, name), size, ...extra);
  jpeg('a_land.jpg', '600x400');
  jpeg('b_port.jpg', '400x600');
  jpeg('c_small.jpg', '40x80');
  jpeg('d_big.jpg', '3000x2000');
  execFileSync(fixtures(), ['raw', '--layout', 'dng', '--preview', '1600x1067', '-o', join(dir, 'e_raw.dng')]);
  jpeg('f_rot6.jpg', '600x400', '--exif-orientation', '6');
  jpeg('g_marked.jpg', '600x400');
  writeFileSync(join(dir, 'h_broken.jpg'), 'not a picture\n');
  jpeg('i_cut.jpg', '6000x4000');
  const whole = readFileSync(join(dir, 'i_cut.jpg'));
  writeFileSync(join(dir, 'i_cut.jpg'), whole.subarray(0, Math.floor(whole.length * 0.4)));
  return dir;
}

export async function usePaintProbe(page) {
  await page.exposeFunction('zsPaintSnapshot', async () => (await page.screenshot()).toString('base64'));
  await page.evaluate(readFileSync(probeFile, 'utf8'));
}
