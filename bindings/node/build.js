'use strict';
// Builds the addon into build/modmanifest.node with CMake, against the
// installed library (find_package(modmanifest): its -dev package, or a
// prefix in CMAKE_PREFIX_PATH) and Node's headers in /usr/include/node
// (NODE_INCLUDE_DIR overrides it). Run by `npm install`.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const here = __dirname;
const build = path.join(here, 'build');
const addonApi = path.dirname(require.resolve('node-addon-api/package.json'));
const nodeInclude = process.env.NODE_INCLUDE_DIR || '/usr/include/node';

function run(args) {
  const done = spawnSync('cmake', args, { stdio: 'inherit', cwd: here });
  if (done.error) {
    console.error(`modmanifest: cannot run cmake: ${done.error.message}`);
    process.exit(1);
  }
  if (done.status !== 0) process.exit(done.status === null ? 1 : done.status);
}

run(['-S', here, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
  `-DNODE_ADDON_API_DIR=${addonApi}`, `-DNODE_INCLUDE_DIR=${nodeInclude}`]);
run(['--build', build, '--parallel', process.env.MM_JOBS || '2']);
