// Which processes the audio watcher reports count as other applications playing sound or using
// the microphone, under which names: the core's audio filter, for the settings page.

const SPEECH_SERVICE_BASE = 'corespeechd';
const SPEECH_SERVICE_NAME = '听写 / Siri';

function valueText(value) {
  return value ? String(value) : '';
}

function outerApp(path) {
  for (const segment of path.split('/')) {
    if (segment.endsWith('.app')) return segment.slice(0, -'.app'.length);
  }
  return '';
}

function baseName(path) {
  const segments = path.split('/').filter((segment) => segment !== '');
  return segments.length ? segments[segments.length - 1] : '';
}

// A helper process inside a bundle counts as its application, a service working for a browser
// as the browser (through ownerPath), a command-line tool under its own name.
export function audioAppName(record) {
  const path = valueText(record.path);
  const ownerPath = valueText(record.ownerPath);
  const name = outerApp(path) || outerApp(ownerPath) || baseName(path) || baseName(ownerPath);
  return name === SPEECH_SERVICE_BASE ? SPEECH_SERVICE_NAME : name;
}

export function isSpeechService(record) {
  return baseName(valueText(record.path)) === SPEECH_SERVICE_BASE;
}

export function ignoredAudioApps(text) {
  const names = [];
  for (const line of String(text ?? '').split('\n')) {
    const name = line.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function isOwn(record, ownPids) {
  return [record.pid, record.owner].some((pid) => Number.isInteger(pid) && ownPids.has(pid));
}

function appsOf(records, options, skipSystem) {
  const counted = [];
  const ignored = [];
  if (!Array.isArray(records)) return { counted, ignored };
  const ignore = ignoredAudioApps(options.ignore);
  const ownPids = new Set(options.ownPids ?? []);
  for (const record of records) {
    if (record === null || typeof record !== 'object' || Array.isArray(record)) continue;
    if (isOwn(record, ownPids)) continue;
    const service = isSpeechService(record);
    if (service && skipSystem) continue;
    if (service && options.playbackRecently && record.duplex) continue;
    const name = audioAppName(record);
    if (!name) continue;
    const list = ignore.includes(name) ? ignored : counted;
    if (!list.includes(name)) list.push(name);
  }
  return { counted, ignored };
}

export function audibleApps(procs, options = {}) {
  const { counted, ignored } = appsOf(procs, options, true);
  return { playing: counted, ignored };
}

export function listeningApps(mics, options = {}) {
  const { counted, ignored } = appsOf(mics, options, false);
  return { listening: counted, ignored };
}
