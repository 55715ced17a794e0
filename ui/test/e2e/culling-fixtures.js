// Photo folders for the culling and find browser tests: small JPEGs, some with
// an EXIF block naming a camera and a lens.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { JPEG } from './photos.js';

export { JPEG };

// A little-endian TIFF directory block: entries [tag, ascii text | {long}],
// written at `base` within the TIFF stream; answers the bytes and its end.
function ifd(entries, base, next = 0) {
  const head = 2 + entries.length * 12 + 4;
  const out = Buffer.alloc(head);
  const extra = [];
  let at = base + head;
  out.writeUInt16LE(entries.length, 0);
  entries.forEach(([tag, value], i) => {
    const o = 2 + i * 12;
    out.writeUInt16LE(tag, o);
    if (typeof value === 'string') {
      const bytes = Buffer.from(`${value}\0`, 'latin1');
      out.writeUInt16LE(2, o + 2);
      out.writeUInt32LE(bytes.length, o + 4);
      if (bytes.length <= 4) bytes.copy(out, o + 8);
      else {
        out.writeUInt32LE(at, o + 8);
        extra.push(bytes);
        at += bytes.length + (bytes.length & 1);
        if (bytes.length & 1) extra.push(Buffer.alloc(1));
      }
    } else {
      out.writeUInt16LE(4, o + 2);
      out.writeUInt32LE(1, o + 4);
      out.writeUInt32LE(value.long, o + 8);
    }
  });
  out.writeUInt32LE(next, head - 4);
  return { bytes: Buffer.concat([out, ...extra]), end: at };
}

// The JPEG with an APP1 EXIF block of make, model, lens model, body serial,
// capture time ("YYYY:MM:DD hh:mm:ss") and its offset ("+02:00");
// left-out fields are not written.
export function jpegWithExif({ make, model, lens, date, serial, offset }) {
  const some = (entries) => entries.filter(([, v]) => v !== undefined);
  // IFD0 at 8 with Make, Model and the Exif pointer; the Exif IFD follows it.
  const probe = ifd(some([[271, make], [272, model], [34665, { long: 0 }]]), 8);
  const ifd0 = ifd(some([[271, make], [272, model], [34665, { long: probe.end }]]), 8);
  const exif = ifd(some([[36867, date], [36881, offset], [42033, serial], [42036, lens]]), ifd0.end);
  const tiff = Buffer.concat([Buffer.from('II*\0', 'latin1'), Buffer.from([8, 0, 0, 0]), ifd0.bytes, exif.bytes]);
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const len = Buffer.alloc(2);
  len.writeUInt16BE(payload.length + 2);
  return Buffer.concat([JPEG.subarray(0, 2), Buffer.from([0xff, 0xe1]), len, payload, JPEG.subarray(2)]);
}

// Files {name: bytes} written into a new folder.
export function photoFolder(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
  return dir;
}

export { commands } from './harness.js';
