// A launcher's use of the API, checked by `tsc --noEmit` against index.d.ts.
import { hashFile, readManifest, verify, writeManifest, version } from 'modmanifest';
import type { Finding, ModManifestError, Progress, VerifyResult } from 'modmanifest';

async function check(dir: string): Promise<number> {
  const controller = new AbortController();
  const written = await writeManifest(dir, { signal: controller.signal, onProgress: (p: Progress) => p.filesDone });
  const files: number = written.counts.filesWritten;
  const result: VerifyResult = await verify(Buffer.from(dir), {
    paths: ['a.txt', Buffer.from('b.txt')],
    manifestData: new Uint8Array(0),
    onFinding: (finding: Finding) => console.log(finding.kind, finding.shown, finding.rawPath.length),
    progressIntervalMs: 50,
  });
  for await (const line of readManifest(`${dir}/mod.manifest`)) console.log(line.path, line.size, line.digest);
  const one = await hashFile(`${dir}/mod.ini`);
  try {
    await verify(dir, { manifest: '/elsewhere/mod.manifest' });
  } catch (e) {
    const error = e as ModManifestError;
    console.log(error.code, error.errno, error.path ?? '', error.status);
  }
  console.log(version, one.digest, files);
  return result.exitStatus + result.counts.changed + result.findings.length;
}

void check('mods/alpha');
