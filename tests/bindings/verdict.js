'use strict';
// node verdict.js DIR: the verdict of the Node.js binding's verify on DIR, as
// one line of JSON (see same_verdict.py). The package is MM_NODE_PACKAGE's,
// or the tree's bindings/node.
const path = require('node:path');
const mm = require(process.env.MM_NODE_PACKAGE || path.join(__dirname, '..', '..', 'bindings', 'node'));

async function main(dir) {
  let verdict;
  try {
    verdict = await mm.verify(dir);
  } catch (error) {
    if (error.status === undefined) throw error;
    verdict = { status: error.status, exitStatus: error.exitStatus, counts: error.counts, findings: [] };
  }
  const { checked, changed, missing, extra, unreadable } = verdict.counts;
  console.log(JSON.stringify({
    status: verdict.status,
    exit: verdict.exitStatus,
    counts: { checked, changed, missing, extra, unreadable },
    findings: verdict.findings.map((f) => [f.kind, f.rawPath.toString('utf8')]),
  }));
}

main(process.argv[2]).catch((error) => {
  console.error(`verdict: ${error.stack}`);
  process.exitCode = 3;
});
