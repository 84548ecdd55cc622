'use strict';
// node example.js MOD_DIR: writes the mod's manifest, checks the tree against
// it with progress and findings, and reads its lines back.
const mm = require('modmanifest');

async function main(dir) {
  const written = await mm.writeManifest(dir);
  console.log(`${written.status} wrote ${written.counts.filesWritten} lines with libmodmanifest ${mm.version}`);
  const controller = new AbortController();
  const result = await mm.verify(dir, {
    signal: controller.signal,
    onProgress: (p) => process.stderr.write(`\r${p.filesDone} files, ${p.bytesDone} of ${p.bytesExpected} bytes`),
    onFinding: (f) => console.log(`${f.kind} ${f.shown}`),
  });
  process.stderr.write('\n');
  console.log(`${result.status} ${result.message}`);
  for await (const line of mm.readManifest(`${dir}/mod.manifest`)) console.log(line.digest, line.size, line.path);
  return result.exitStatus;
}

main(process.argv[2] || '.').then((status) => { process.exitCode = status; }, (error) => {
  console.error(`${error.code}: ${error.message}`);
  process.exitCode = 2;
});
