'use strict';
// node bench/node_parallel.js [--mods 8] [--files 64] [--size KIB] [--pairs 7] [BASE]
//
// 8 mods verified from Node.js at once (Promise.all) against the same 8 one
// after another, in pairs taken in turn (serial, then parallel), on warmed
// trees of FILES files of SIZE KiB each under BASE (default
// /tmp/mm-node-bench, made once). Prints the processor, the cores, libuv's
// pool size, each pair's ratio parallel / serial and their median with min
// and max, against the target 1.25 / min(mods, cores); and the worst wait of
// a 10 ms interval timer during the parallel runs, against 50 ms.
//
// Run it with UV_THREADPOOL_SIZE at least the number of mods: libuv's pool
// has 4 threads otherwise, and only that many calls run at once.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const mm = require(process.env.MM_NODE_PACKAGE || path.join(__dirname, '..', 'bindings', 'node'));

function options() {
  const o = { mods: 8, files: 64, size: 1024, pairs: 7, base: '/tmp/mm-node-bench' };
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i++) {
    const key = args[i].replace(/^--/, '');
    if (args[i].startsWith('--') && key in o) o[key] = Number(args[++i]);
    else o.base = args[i];
  }
  return o;
}

function processor() {
  try {
    const info = fs.readFileSync('/proc/cpuinfo', 'utf8');
    const field = (name) => (info.match(new RegExp(`^${name}\\s*: (.*)$`, 'm')) || [])[1];
    return `${field('model name')} (family ${field('cpu family')}, model ${field('model')})`;
  } catch {
    return os.cpus()[0]?.model || 'unknown';
  }
}

// A deterministic tree: the same bytes on every run; a complete one is kept.
function makeMod(dir, files, size) {
  const done = `${dir}.complete`;
  if (fs.existsSync(done)) return false;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'mod.ini'), '[mod]\n');
  const block = Buffer.alloc(size * 1024);
  for (let i = 0; i < files; i++) {
    for (let j = 0; j < block.length; j += 4) block.writeUInt32LE((i * 2654435761 + j * 40503) >>> 0, j);
    fs.writeFileSync(path.join(dir, 'data', `f${i}.bin`), block);
  }
  fs.writeFileSync(done, '');
  return true;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function timed(run) {
  const started = process.hrtime.bigint();
  await run();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

async function main() {
  const o = options();
  const mods = [];
  for (let i = 0; i < o.mods; i++) {
    const dir = path.join(o.base, `mod${i}`);
    if (makeMod(dir, o.files, o.size)) await mm.writeManifest(dir);
    mods.push(dir);
  }
  const check = async (dir) => {
    const result = await mm.verify(dir);
    if (result.status !== 'MM_OK' || result.counts.checked !== o.files + 1) throw new Error(`${dir}: ${result.message}`);
  };
  const serial = async () => {
    for (const dir of mods) await check(dir);
  };
  const parallel = () => Promise.all(mods.map(check));

  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  const pool = Number(process.env.UV_THREADPOOL_SIZE || 4);
  console.log(`processor: ${processor()}`);
  console.log(`cores: ${cores}; libuv pool: ${pool} threads; library ${mm.version}`);
  console.log(`${o.mods} mods of ${o.files} files of ${o.size} KiB (${(o.mods * o.files * o.size) / 1024} MiB)`);
  await serial();  // warm the trees
  await parallel();

  const ratios = [];
  let worst = 0;
  for (let pair = 0; pair < o.pairs; pair++) {
    const one = await timed(serial);
    let last = performance.now();
    let pairWorst = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      pairWorst = Math.max(pairWorst, now - last);
      last = now;
    }, 10);
    const all = await timed(parallel);
    clearInterval(timer);
    pairWorst = Math.max(pairWorst, performance.now() - last);
    worst = Math.max(worst, pairWorst);
    ratios.push(all / one);
    console.log(`pair ${pair + 1}: one after another ${one.toFixed(1)} ms, at once ${all.toFixed(1)} ms, ` +
      `ratio ${(all / one).toFixed(3)}, timer's worst wait ${pairWorst.toFixed(1)} ms`);
  }
  const target = 1.25 / Math.min(o.mods, cores);
  const m = median(ratios);
  console.log(`ratio at once / one after another: median ${m.toFixed(3)} ` +
    `[${Math.min(...ratios).toFixed(3)}-${Math.max(...ratios).toFixed(3)}], target at most ${target.toFixed(3)}: ` +
    `${m <= target ? 'met' : 'NOT met'}`);
  console.log(`10 ms timer's worst wait: ${worst.toFixed(1)} ms, target at most 50 ms: ${worst <= 50 ? 'met' : 'NOT met'}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
