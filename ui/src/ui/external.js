// Opening URLs outside the program through the host's opener.
export function openExternalUrl(bridge, url, withProgram) {
  const args = { url: String(url) };
  if (withProgram) args.with = String(withProgram);
  return bridge.host('opener.open_url', args);
}
