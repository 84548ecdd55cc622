'use strict';
// Mod manifests written and checked by libmodmanifest, off the main thread.
//
// Every call returns a Promise and runs on libuv's thread pool, so the event
// loop (an Electron window's, say) goes on meanwhile. The pool has 4 threads
// unless UV_THREADPOOL_SIZE, set before Node starts, asks for more: as many
// calls run at once, the others wait their turn. Progress and findings are
// told on the main thread while the call runs, each before the Promise
// settles. An AbortSignal stops a call at the library's next callback (a few
// milliseconds on); its Promise then rejects with an AbortError, and no
// callback is called after the abort. What was done by then stays done: a
// manifest aborted at its last progress call may be whole.
const native = require('./build/modmanifest.node');

const HEADER_MAJOR = Math.floor(native.headerVersionNumber / 10000);
if (Math.floor(native.versionNumber / 10000) !== HEADER_MAJOR || native.versionNumber < native.headerVersionNumber) {
  throw new Error(`modmanifest: the library is ${native.version}; this addon needs ${HEADER_MAJOR}.x, ` +
    'at the version it was built with or later');
}

// A verify whose outcome is one of these gives a result; any other rejects.
const CHECKED = new Set(['MM_OK', 'MM_DIFFERS', 'MM_NOT_A_MOD', 'MM_PASSED_OVER']);

function invalidArgument(name, message) {
  const error = new TypeError(`The "${name}" argument ${message}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function badArgument(name, message) {
  const error = new Error(`The "${name}" argument ${message}`);
  error.code = 'MM_BAD_ARGUMENT';
  error.status = 'MM_BAD_ARGUMENT';
  return error;
}

// A path: a string (passed as UTF-8) or, for a name that is no UTF-8, a
// Buffer of its bytes. A lone surrogate would reach the library as U+FFFD,
// naming another file, and a NUL would cut the path short: both refused.
function checkPath(value, name) {
  if (typeof value === 'string') {
    if (!value.isWellFormed()) throw badArgument(name, 'holds a lone surrogate, which no UTF-8 path can');
  } else if (!(value instanceof Uint8Array)) {
    throw invalidArgument(name, 'must be a string or a Buffer');
  }
  if (value.length === 0) throw badArgument(name, 'is empty');
  if (value.indexOf(typeof value === 'string' ? '\0' : 0) !== -1) throw badArgument(name, 'holds a NUL byte');
  return value;
}

function checkFunction(value, name) {
  if (value !== undefined && typeof value !== 'function') throw invalidArgument(name, 'must be a function');
  return value;
}

function checkOptions(options, name) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw invalidArgument(name, 'must be an object');
  return options;
}

function checkInterval(value) {
  if (value === undefined) return undefined;
  if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
    const error = new RangeError('The "options.progressIntervalMs" argument must be an integer of 0 to 4294967295');
    error.code = 'ERR_OUT_OF_RANGE';
    throw error;
  }
  return value;
}

function checkSignal(signal) {
  if (signal === undefined) return undefined;
  if (!(signal instanceof AbortSignal)) throw invalidArgument('options.signal', 'must be an AbortSignal');
  return signal;
}

function abortError(signal) {
  const error = new Error('The operation was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  error.code = 'ABORT_ERR';
  return error;
}

// The library's failure as an Error, as Node's fs gives its own: the
// message the program would print, `code` the kind of failure, `errno` the
// system's number (0 if none), `path` the path it concerns.
function failure(outcome) {
  const error = new Error(outcome.message || outcome.status);
  error.code = outcome.code;
  error.errno = outcome.errno || 0;
  if (outcome.path !== undefined) {
    error.path = outcome.path;
    error.rawPath = outcome.rawPath;
  }
  error.status = outcome.status;
  if (outcome.exitStatus !== undefined) error.exitStatus = outcome.exitStatus;
  if (outcome.counts !== undefined) error.counts = outcome.counts;
  return error;
}

// Runs one native call: its events to the caller's callbacks until the
// outcome, which `settle` turns into the Promise's value.
function run(start, { signal, onProgress, onFinding } = {}, settle) {
  return new Promise((resolve, reject) => {
    if (signal !== undefined && signal.aborted) {
      reject(abortError(signal));
      return;
    }
    const canceller = native.newCanceller();
    let stopped = null;  // the error the Promise rejects with, once it is known
    const stop = (error) => {
      if (stopped !== null) return;
      stopped = error;
      native.cancel(canceller);
    };
    const onAbort = () => stop(abortError(signal));
    if (signal !== undefined) signal.addEventListener('abort', onAbort, { once: true });
    const findings = [];
    const onEvent = (type, value) => {
      if (type === 'done') {
        if (signal !== undefined) signal.removeEventListener('abort', onAbort);
        if (stopped !== null) {
          reject(stopped);
          return;
        }
        try {
          resolve(settle(value, findings));
        } catch (error) {
          reject(error);
        }
        return;
      }
      if (stopped !== null) return;
      // A callback that throws stops the call; the Promise rejects with it.
      try {
        if (type === 'progress') {
          if (onProgress !== undefined) onProgress(value);
        } else if (type === 'finding') {
          findings.push(value);
          if (onFinding !== undefined) onFinding(value);
        }
      } catch (error) {
        stop(error);
      }
    };
    start(onEvent, canceller);
  });
}

function counts(outcome, names) {
  const picked = {};
  for (const name of names) picked[name] = outcome.counts[name];
  return picked;
}

// The callbacks and signal a call's options give, and what the native half is
// told of them; `findings` for a check.
function takeHooks(options, findings) {
  const hooks = {
    signal: checkSignal(options.signal),
    onProgress: checkFunction(options.onProgress, 'options.onProgress'),
  };
  if (findings) hooks.onFinding = checkFunction(options.onFinding, 'options.onFinding');
  const flags = { progress: hooks.onProgress !== undefined, intervalMs: checkInterval(options.progressIntervalMs) };
  if (findings) flags.findings = true;
  return { hooks, flags };
}

/**
 * Writes DIR/mod.manifest as `modmanifest DIR` does. Resolves with
 * {status, exitStatus, message, counts: {filesWritten}}: status MM_OK,
 * MM_NOT_A_MOD ("missing mod.ini") or MM_PASSED_OVER (nothing there, or a
 * file). Rejects with the failure (code, errno, path) otherwise.
 */
function writeManifest(dir, options) {
  try {
    checkPath(dir, 'dir');
    options = checkOptions(options, 'options');
    const { hooks, flags } = takeHooks(options, false);
    return run((onEvent, canceller) => native.write(dir, flags, onEvent, canceller), hooks, (outcome) => {
      if (outcome.failed) throw failure(outcome);
      return {
        status: outcome.status,
        exitStatus: outcome.exitStatus,
        message: outcome.message,
        counts: counts(outcome, ['filesWritten']),
      };
    });
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Checks the tree of DIR against its manifest as `modmanifest-verify DIR`
 * does. Options: manifest (the manifest's path, instead of DIR/mod.manifest),
 * manifestData (a manifest in memory), paths (only these listed paths, in
 * manifest form), onProgress, onFinding, signal. Resolves with {status,
 * exitStatus, message, counts, findings}, status MM_OK, MM_DIFFERS or
 * MM_UNCHECKED when some file could not be read (those are findings, the
 * first one's failure in `error`), or MM_NOT_A_MOD. Rejects when the tree
 * could not be checked at all: the manifest unreadable, say.
 */
function verify(dir, options) {
  try {
    checkPath(dir, 'dir');
    options = checkOptions(options, 'options');
    const { hooks, flags } = takeHooks(options, true);
    if (options.manifest !== undefined) flags.manifest = checkPath(options.manifest, 'options.manifest');
    if (options.manifestData !== undefined) {
      if (!(options.manifestData instanceof Uint8Array)) {
        throw invalidArgument('options.manifestData', 'must be a Buffer or a Uint8Array');
      }
      if (flags.manifest !== undefined) throw badArgument('options', 'names a manifest and gives one: choose one');
      flags.manifestData = options.manifestData;
    }
    if (options.paths !== undefined) {
      if (!Array.isArray(options.paths)) throw invalidArgument('options.paths', 'must be an array');
      flags.paths = options.paths.map((p, i) => checkPath(p, `options.paths[${i}]`));
    }
    return run((onEvent, canceller) => native.verify(dir, flags, onEvent, canceller), hooks, (outcome, findings) => {
      const unreadable = outcome.status === 'MM_UNCHECKED' && outcome.counts.unreadable > 0;
      if (!CHECKED.has(outcome.status) && !unreadable) throw failure(outcome);
      const result = {
        status: outcome.status,
        exitStatus: outcome.exitStatus,
        message: outcome.message,
        counts: counts(outcome, ['checked', 'changed', 'missing', 'extra', 'unreadable']),
        findings,
      };
      if (unreadable) result.error = failure(outcome);
      return result;
    });
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Hashes one file as the writer reads a file of its mod. Resolves with the
 * line the writer would write for a file of that name at the top of a mod:
 * {path (its last component), rawPath, size, digest (64 hex digits)}.
 */
function hashFile(path) {
  try {
    checkPath(path, 'path');
    return run((onEvent) => native.hashFile(path, onEvent), {}, (outcome) => {
      if (outcome.failed) throw failure(outcome);
      return outcome.line;
    });
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * The lines of a manifest file, read whole and strictly as the verifier
 * reads it (on the pool), as an async iterator of {path, rawPath, size,
 * digest}. A manifest that cannot be read, or breaks the format, rejects the
 * first next() with the failure.
 */
async function* readManifest(path) {
  checkPath(path, 'path');
  const reader = await run((onEvent) => native.openManifest(path, onEvent), {}, (outcome) => {
    if (outcome.failed) throw failure(outcome);
    return outcome.reader;
  });
  try {
    for (;;) {
      const lines = native.readLines(reader, 256);
      if (lines.length === 0) return;
      yield* lines;
    }
  } finally {
    native.closeManifest(reader);
  }
}

module.exports = {
  writeManifest,
  verify,
  hashFile,
  readManifest,
  version: native.version,
};
