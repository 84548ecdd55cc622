'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');

const mm = require('..');

let scratch;
before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mm-node-'));
});
after(() => {
  fs.rmSync(scratch, { recursive: true, force: true });
});

let made = 0;
// A mod directory holding `files` ({relative path: content}) and mod.ini.
function makeMod(files = { 'a.txt': 'alpha\n', 'sub/b.bin': Buffer.alloc(3000, 7) }) {
  const dir = path.join(scratch, `mod${made++}`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'mod.ini'), '[mod]\n');
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

// Big enough for progress calls on the way at a 1 ms interval.
function bigMod(count = 48, size = 1 << 20) {
  const files = {};
  for (let i = 0; i < count; i++) files[`data/f${String(i).padStart(3, '0')}.bin`] = Buffer.alloc(size, i);
  return makeMod(files);
}

describe('writeManifest and verify', () => {
  test('write, then a clean check', async () => {
    const dir = makeMod();
    const written = await mm.writeManifest(dir);
    assert.deepEqual(written, { status: 'MM_OK', exitStatus: 0, message: '', counts: { filesWritten: 3 } });
    const text = fs.readFileSync(path.join(dir, 'mod.manifest'), 'utf8');
    assert.match(text, /^a\.txt\t6\t[0-9a-f]{64}\r\n/m);
    const checked = await mm.verify(dir);
    assert.equal(checked.status, 'MM_OK');
    assert.equal(checked.exitStatus, 0);
    assert.deepEqual(checked.counts, { checked: 3, changed: 0, missing: 0, extra: 0, unreadable: 0 });
    assert.deepEqual(checked.findings, []);
  });

  test('findings in order, to onFinding and in the result, with progress', async () => {
    const dir = makeMod({ 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c' });
    await mm.writeManifest(dir);
    fs.writeFileSync(path.join(dir, 'a.txt'), 'changed');
    fs.rmSync(path.join(dir, 'b.txt'));
    fs.writeFileSync(path.join(dir, 'd.txt'), 'new');
    const told = [];
    const progress = [];
    const result = await mm.verify(dir, { onFinding: (f) => told.push(f), onProgress: (p) => progress.push(p) });
    assert.equal(result.status, 'MM_DIFFERS');
    assert.equal(result.exitStatus, 1);
    assert.deepEqual(result.counts, { checked: 5, changed: 1, missing: 1, extra: 1, unreadable: 0 });
    assert.deepEqual(result.findings.map((f) => [f.kind, f.path]).sort(),
      [['changed', 'a.txt'], ['extra', 'd.txt'], ['missing', 'b.txt']]);
    assert.deepEqual(told, result.findings);
    assert.ok(progress.length >= 2, 'told at the start and at the end');
    assert.equal(progress[0].filesDone, 0);
    assert.equal(progress.at(-1).filesDone, 4);  // the files found and read
    assert.equal(progress.at(-1).path, null);
  });

  test('a tree in folders: paths in manifest form, written and read back', async () => {
    const dir = makeMod({ 'x/y/z.txt': 'deep', 'é.txt': 'utf8' });
    await mm.writeManifest(dir);
    const lines = [];
    for await (const line of mm.readManifest(path.join(dir, 'mod.manifest'))) lines.push(line);
    // In the order the listing gave them.
    assert.deepEqual(lines.map((l) => [l.path, l.size]).sort(), [['mod.ini', 6], ['x\\y\\z.txt', 4], ['é.txt', 4]]);
    const deep = lines.find((l) => l.path === 'x\\y\\z.txt');
    assert.match(deep.digest, /^[0-9a-f]{64}$/);
    assert.deepEqual(deep.rawPath, Buffer.from('x\\y\\z.txt'));
    const hashed = await mm.hashFile(path.join(dir, 'x', 'y', 'z.txt'));
    assert.deepEqual({ path: hashed.path, size: hashed.size, digest: hashed.digest },
      { path: 'z.txt', size: 4, digest: deep.digest });
  });

  test('against a manifest given by path or in memory, and of some paths alone', async () => {
    const dir = makeMod({ 'a.txt': 'a', 'b.txt': 'b' });
    await mm.writeManifest(dir);
    const saved = path.join(scratch, `saved${made++}.manifest`);
    fs.renameSync(path.join(dir, 'mod.manifest'), saved);
    fs.writeFileSync(path.join(dir, 'b.txt'), 'B');
    const byPath = await mm.verify(dir, { manifest: saved });
    assert.deepEqual(byPath.findings.map((f) => [f.kind, f.path]), [['changed', 'b.txt']]);
    const inMemory = await mm.verify(dir, { manifestData: fs.readFileSync(saved) });
    assert.deepEqual(inMemory.findings, byPath.findings);
    const some = await mm.verify(dir, { manifest: saved, paths: ['a.txt'] });
    assert.equal(some.status, 'MM_OK');
    assert.equal(some.counts.checked, 1);
  });

  test('not a mod, and nothing there', async () => {
    const dir = path.join(scratch, `plain${made++}`);
    fs.mkdirSync(dir);
    assert.equal((await mm.writeManifest(dir)).status, 'MM_NOT_A_MOD');
    const checked = await mm.verify(dir);
    assert.equal(checked.status, 'MM_NOT_A_MOD');
    assert.equal(checked.exitStatus, 2);
    assert.equal((await mm.writeManifest(path.join(scratch, 'nothing-here'))).status, 'MM_PASSED_OVER');
  });

  test('paths as Buffers; a found name that is not UTF-8 given as its bytes',
    { skip: process.platform === 'win32' }, async () => {
      const dir = makeMod();
      await mm.writeManifest(Buffer.from(dir));
      fs.writeFileSync(Buffer.concat([Buffer.from(dir), Buffer.from('/\xfe.txt', 'latin1')]), 'x');
      // No manifest line can hold the name: unreadable, named by its bytes.
      const result = await mm.verify(Buffer.from(dir));
      assert.equal(result.status, 'MM_UNCHECKED');
      assert.equal(result.findings.length, 1);
      const [finding] = result.findings;
      assert.equal(finding.kind, 'unreadable');
      assert.deepEqual(finding.rawPath, Buffer.from([0xfe, 0x2e, 0x74, 0x78, 0x74]));
      assert.equal(finding.shown, '\\xfe.txt');
      assert.equal(finding.code, 'MM_ERROR_NAME_REFUSED');
      assert.equal(result.error.code, 'MM_ERROR_NAME_REFUSED');
      // A directory whose own name is not UTF-8 is reached by its bytes, as the programs reach it.
      const other = Buffer.concat([Buffer.from(dir), Buffer.from([0xff])]);
      fs.mkdirSync(other);
      fs.writeFileSync(Buffer.concat([other, Buffer.from('/mod.ini')]), '');
      assert.equal((await mm.writeManifest(other)).status, 'MM_OK');
      assert.equal((await mm.verify(other)).status, 'MM_OK');
    });
});

describe('errors', () => {
  const cases = [
    ['a number as the directory', () => mm.writeManifest(42), TypeError, 'ERR_INVALID_ARG_TYPE'],
    ['options not an object', () => mm.verify('x', 'fast'), TypeError, 'ERR_INVALID_ARG_TYPE'],
    ['a signal that is none', () => mm.verify('x', { signal: {} }), TypeError, 'ERR_INVALID_ARG_TYPE'],
    ['a callback that is none', () => mm.verify('x', { onProgress: 1 }), TypeError, 'ERR_INVALID_ARG_TYPE'],
    ['paths not an array', () => mm.verify('x', { paths: 'a.txt' }), TypeError, 'ERR_INVALID_ARG_TYPE'],
    ['a negative interval', () => mm.verify('x', { progressIntervalMs: -1 }), RangeError, 'ERR_OUT_OF_RANGE'],
    ['a NUL in the path', () => mm.verify('a\0b'), Error, 'MM_BAD_ARGUMENT'],
    ['a lone surrogate', () => mm.writeManifest('mod\ud800'), Error, 'MM_BAD_ARGUMENT'],
    ['an empty path', () => mm.hashFile(''), Error, 'MM_BAD_ARGUMENT'],
    ['a manifest named and given', () => mm.verify('x', { manifest: 'm', manifestData: Buffer.alloc(0) }),
      Error, 'MM_BAD_ARGUMENT'],
  ];
  for (const [name, call, type, code] of cases) {
    test(`rejected: ${name}`, async () => {
      const error = await call().then(() => null, (e) => e);
      assert.ok(error instanceof type, `${error}`);
      assert.equal(error.code, code);
    });
  }
  test('a call the native half refuses leaves nothing running: Node exits', () => {
    const { spawnSync } = require('node:child_process');
    const script = `const n = require(${JSON.stringify(path.join(__dirname, '..', 'build', 'modmanifest.node'))});
      try { n.verify(1, {}, () => {}, n.newCanceller()); } catch (e) { console.log(e.name); }`;
    const done = spawnSync(process.execPath, ['-e', script], { timeout: 60000, encoding: 'utf8' });
    assert.equal(done.signal, null, 'Node did not exit');
    assert.equal(done.stdout.trim(), 'TypeError');
  });

  test('readManifest rejects a bad argument at its first next()', async () => {
    const lines = mm.readManifest(7);
    await assert.rejects(lines.next(), { code: 'ERR_INVALID_ARG_TYPE' });
  });

  test('failures carry code, errno and path, as fs errors do', async () => {
    const missing = path.join(scratch, 'no-such-file');
    await assert.rejects(mm.hashFile(missing), { code: 'MM_ERROR_NOT_FOUND', errno: os.constants.errno.ENOENT });
    await assert.rejects(mm.readManifest(missing).next(), { code: 'MM_ERROR_NOT_FOUND', path: missing });
    const dir = makeMod();
    await assert.rejects(mm.verify(dir), (error) => {
      assert.equal(error.code, 'MM_ERROR_NOT_FOUND');
      assert.equal(error.path, path.join(dir, 'mod.manifest'));
      assert.equal(error.exitStatus, 2);
      assert.match(error.message, /mod\.manifest/);
      return true;
    });
    fs.writeFileSync(path.join(dir, 'mod.manifest'), 'not a line\n');
    await assert.rejects(mm.verify(dir), { code: 'MM_ERROR_MALFORMED_MANIFEST' });
    await assert.rejects(mm.readManifest(path.join(dir, 'mod.manifest')).next(),
      { code: 'MM_ERROR_MALFORMED_MANIFEST' });
  });

  test('a callback that throws stops the call and rejects with its error', async () => {
    const dir = bigMod(8, 1 << 16);
    await mm.writeManifest(dir);
    const thrown = new Error('from the callback');
    let after = 0;
    await assert.rejects(mm.verify(dir, {
      onProgress: () => {
        after++;
        throw thrown;
      },
    }), thrown);
    assert.equal(after, 1);
  });
});

describe('abort', () => {
  let dir;
  before(async () => {
    dir = bigMod();
    await mm.writeManifest(dir);
  });

  // Which progress call aborts: the first, one on the way, or the last.
  const picks = {
    first: (p, index) => index === 0,
    middle: (p) => p.path !== null,
    last: (p, index) => index > 0 && p.path === null,
  };
  for (const [which, pick] of Object.entries(picks)) {
    for (const call of ['writeManifest', 'verify']) {
      test(`${call} aborted at the ${which} progress call`, async () => {
        const target = call === 'writeManifest' ? bigMod(24) : dir;
        const controller = new AbortController();
        let calls = 0;
        let aborted = false;
        let afterAbort = 0;
        const options = {
          signal: controller.signal,
          progressIntervalMs: 1,
          onProgress: (p) => {
            if (aborted) afterAbort++;
            if (!aborted && pick(p, calls)) {
              aborted = true;
              controller.abort();
            }
            calls++;
          },
          onFinding: () => {
            if (aborted) afterAbort++;
          },
        };
        await assert.rejects(mm[call](target, options), { name: 'AbortError', code: 'ABORT_ERR' });
        assert.ok(aborted, `no ${which} progress call came`);
        assert.equal(afterAbort, 0, 'a callback after the abort');
        // The tree is as good as before for the next call.
        if (call === 'verify') assert.equal((await mm.verify(dir)).status, 'MM_OK');
      });
    }
  }

  test('a signal aborted already rejects at once', async () => {
    const signal = AbortSignal.abort();
    const error = await mm.verify(dir, { signal }).then(() => null, (e) => e);
    assert.equal(error.name, 'AbortError');
    assert.equal(error.cause, signal.reason);
  });
});

describe('many at once', () => {
  test('8 mods through Promise.all while a 10 ms timer keeps firing', async () => {
    const mods = [];
    for (let i = 0; i < 8; i++) mods.push(bigMod(16, 1 << 19));
    await Promise.all(mods.map((m) => mm.writeManifest(m)));
    let ticks = 0;
    let worst = 0;
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
      ticks++;
    }, 10);
    const started = performance.now();
    let rounds = 0;
    try {
      // Rounds until a fifth of a second has gone: the timer must have had its turns.
      while (performance.now() - started < 200) {
        const results = await Promise.all(mods.map((m) => mm.verify(m)));
        assert.deepEqual(results.map((r) => r.status), Array(8).fill('MM_OK'));
        rounds++;
      }
    } finally {
      clearInterval(timer);
    }
    assert.ok(ticks >= 2, `the timer fired ${ticks} times in ${rounds} rounds`);
  });

  test('Node exits while calls run: no crash, no hang', () => {
    const { spawnSync } = require('node:child_process');
    const dir = bigMod(16, 1 << 20);
    const script = `const mm = require(${JSON.stringify(path.join(__dirname, '..'))});
      mm.writeManifest(${JSON.stringify(dir)}).then(() => {
        for (let i = 0; i < 8; i++) mm.verify(${JSON.stringify(dir)}, { onProgress: () => process.exit(0) });
      });`;
    const done = spawnSync(process.execPath, ['-e', script], { timeout: 60000, encoding: 'utf8' });
    assert.equal(done.signal, null, done.stderr);
    assert.equal(done.status, 0, done.stderr);
  });
});
