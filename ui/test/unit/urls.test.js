import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assetUrl, previewUrl, setImageOrigin, thumbUrl, uaSchemeOrigin } from '../../src/core/urls.js';
import { COMMANDS, createApi, methodName } from '../../src/core/commands.js';

test('scheme origin follows the user agent', () => {
  assert.equal(uaSchemeOrigin('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120'), 'http://zsimg.localhost');
  assert.equal(uaSchemeOrigin('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15'), 'zsimg://localhost');
});

test('image URLs percent-encode the version key and asset names', () => {
  setImageOrigin('http://img.test:1');
  try {
    assert.equal(thumbUrl(7, '1_2+3/4'), 'http://img.test:1/thumb/7?v=1_2%2B3%2F4');
    assert.equal(previewUrl(9, 'raw', 'a b'), 'http://img.test:1/preview/9?mode=raw&v=a%20b');
    assert.equal(previewUrl(9, 'fast', 'k', 2048), 'http://img.test:1/preview/9?mode=fast&v=k&size=2048');
    assert.equal(previewUrl(9, 'fast', 'k', 0), 'http://img.test:1/preview/9?mode=fast&v=k');
    assert.equal(assetUrl('frame oak.jpg'), 'http://img.test:1/asset/frame%20oak.jpg');
  } finally {
    setImageOrigin(null);
  }
});

test('api: one call per method with fixed keys and defaults', async () => {
  const calls = [];
  const api = createApi((cmd, args) => { calls.push([cmd, args]); return Promise.resolve(null); });
  assert.equal(COMMANDS.length, 103);
  assert.equal(Object.keys(api).length, 103);
  for (const [cmd, name] of [['copy_originals_c', 'copyOriginalsC'],
    ['execute_move_to_originals_cmd', 'executeMoveToOriginals'],
    ['read_quillmar_share_cmd', 'readQuillmarShare']]) {
    assert.equal(methodName(cmd), name);
  }
  await api.setRating([1, 2], 3);
  await api.gallerySendInvitation('g', 'a@b.c');
  await api.lightroomSendPhotos([4]);
  await api.gallerySalesPreview();
  await api.appInfo();
  await api.printPhotosNative({ copies: 2 });
  assert.deepEqual(calls, [
    ['set_rating', { fileIds: [1, 2], rating: 3 }],
    ['gallery_send_invitation', { galleryId: 'g', recipientEmail: 'a@b.c', testOnly: false }],
    ['lightroom_send_photos', { fileIds: [4], folderPath: null, copies: false, develop: false, selectedOnly: false }],
    ['gallery_sales_preview', { country: null, locale: null, markupBp: null }],
    ['app_info', {}],
    ['print_photos_native_cmd', { copies: 2 }],
  ]);
});
