// node png_pixels.mjs FILE [X,Y ...]: reads an 8-bit RGB or RGBA PNG (not
// interlaced), as cairo writes the view snapshots, and prints one JSON line:
// {"width","height","points":[[r,g,b] at each X,Y],"colours":N (distinct RGB
// values, counted up to 1000),"first":[r,g,b]}. Exits 1 on a PNG it cannot read.
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

function decode(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!signature.every((b, i) => bytes[i] === b)) throw new Error('not a PNG');
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (body.length !== length) throw new Error('cut short');
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = colour === 6 ? 4 : colour === 2 ? 3 : 0;
      if (depth !== 8 || !channels || interlace !== 0) throw new Error(`unsupported PNG (depth ${depth}, colour ${colour})`);
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!width || !height) throw new Error('no IHDR');
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('image data cut short');
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad filter ${filter}`);
      out[y * stride + x] = v & 255;
    }
  }
  return { width, height, channels, pixels: out };
}

try {
  const [file, ...points] = process.argv.slice(2);
  const png = decode(readFileSync(file));
  // cairo's ARGB32 PNGs are straight RGBA; the snapshots are opaque.
  const rgb = (x, y) => {
    const i = (y * png.width + x) * png.channels;
    return [png.pixels[i], png.pixels[i + 1], png.pixels[i + 2]];
  };
  const seen = new Set();
  for (let y = 0; y < png.height && seen.size < 1000; y++)
    for (let x = 0; x < png.width && seen.size < 1000; x++) seen.add(rgb(x, y).join(','));
  console.log(JSON.stringify({
    width: png.width,
    height: png.height,
    points: points.map((p) => {
      const [x, y] = p.split(',').map(Number);
      return x >= 0 && y >= 0 && x < png.width && y < png.height ? rgb(x, y) : null;
    }),
    colours: seen.size,
    first: rgb(0, 0),
  }));
} catch (e) {
  console.error(`png_pixels: ${e.message}`);
  process.exit(1);
}
