// The wizard's steps: their rail groups and labels, help cards and subtitles.

/** @typedef {{ num: number, group: string, label: string }} StepInfo */

export const STEPS = /** @type {StepInfo[]} */ ([
  { num: 1, group: 'PREPARE', label: 'Photos' },
  { num: 2, group: 'PREPARE', label: 'Client & Access' },
  { num: 3, group: 'PREPARE', label: 'Print Prices' },
  { num: 4, group: 'PREPARE', label: 'First-Print Gift' },
  { num: 5, group: 'PUBLISH', label: 'Review & Upload' },
  { num: 6, group: 'CLIENT OFFER', label: 'Featured Print' },
  { num: 7, group: 'CLIENT OFFER', label: 'Message & Send' },
]);
export const GROUPS = ['PREPARE', 'PUBLISH', 'CLIENT OFFER'];

export const HELP = {
  1: ['About this step', ['Filter by Pick or 0–5★ — only matching photos go into the gallery.',
    'Select a photo, then click Set as Cover (or double-click).', 'Drag to reorder or add files. RAW originals never change.']],
  2: ['About this step', ['Gallery name fills from client name and appears as the title.',
    'Client email is optional — nothing is sent automatically.', 'Leave password empty for an open link, or click Generate.']],
  3: ['How you earn', ['Zelnor Dorazer prints, frames and ships. You set the retail price.',
    'Your profit = client price minus production cost.', 'Edit any price directly or apply a markup % to all sizes.']],
  4: ['Why a gift?', ['Clients order most in the first days after receiving their gallery.',
    'A gift with a deadline turns "maybe later" into an order.',
    'This is your discount — taken from your profit on the first order only.']],
  5: ['What happens now', ['Previews upload first, then the full-resolution originals ZIP.',
    'You can pause safely and continue later.', 'After upload the gallery is live, but nothing is sent until Step 7.']],
  6: ['Show, don\'t tell', ['Clients order what they can picture on their wall.', 'Your cover photo appears first in the picker.',
    'Your client can still swap to any photo, size or frame in one click.']],
  7: ['Recommended', ['Send it to yourself first to check the real email in your inbox.',
    'Forward from your own email — it arrives personally and avoids spam.',
    'Or copy the formatted message for WhatsApp / Messenger.']],
};

export const SUBTITLES = {
  1: 'Filter by Pick or stars to choose which photos enter the gallery, then set the cover.',
  2: 'Who the gallery is for, and how they open it.',
  4: 'An optional discount from you that encourages your client to order their first framed print.',
  6: 'Pick one photo to show your client as a framed print on the wall. It goes into your message.',
  7: 'Check the message exactly as your client will see it, then send it.',
};
