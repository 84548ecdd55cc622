/// <reference types="node" />
// Mod manifests written and checked by libmodmanifest, off the main thread.

/** A path: a string (UTF-8), or on Linux a Buffer for a name that is not UTF-8. */
export type PathLike = string | Buffer | Uint8Array;

/** The library's status names ("MM_OK", ...). */
export type Status =
  | 'MM_OK'
  | 'MM_PASSED_OVER'
  | 'MM_NOT_A_MOD'
  | 'MM_DIFFERS'
  | 'MM_END'
  | 'MM_FAILED'
  | 'MM_UNCHECKED'
  | 'MM_CANCELLED'
  | 'MM_BAD_ARGUMENT'
  | 'MM_NO_MEMORY'
  | 'MM_UNEXPECTED';

/** The library's kinds of failure, as an error's `code`. */
export type ErrorCode =
  | 'MM_ERROR_NOT_FOUND'
  | 'MM_ERROR_ACCESS_DENIED'
  | 'MM_ERROR_DISK_FULL'
  | 'MM_ERROR_NAME_REFUSED'
  | 'MM_ERROR_CHANGED_WHILE_READ'
  | 'MM_ERROR_TOO_MANY_OPEN_FILES'
  | 'MM_ERROR_BEING_WRITTEN'
  | 'MM_ERROR_MALFORMED_MANIFEST'
  | 'MM_ERROR_NOT_A_DIRECTORY'
  | 'MM_ERROR_IO'
  | 'MM_ERROR_OTHER'
  | 'MM_BAD_ARGUMENT'
  | 'MM_NO_MEMORY'
  | 'MM_UNEXPECTED';

/** A failure of a call, as Node's fs errors are. */
export interface ModManifestError extends Error {
  code: ErrorCode;
  /** errno on POSIX, the Win32 error code on Windows; 0 if none. */
  errno: number;
  /** The path the failure concerns, where there is one. */
  path?: string;
  rawPath?: Buffer;
  status: Status;
  exitStatus?: number;
}

export interface Progress {
  /** Files read (the writer) or checked (the verifier). */
  filesDone: number;
  bytesDone: number;
  /** verify: the bytes the manifest lists; writeManifest: 0. */
  bytesExpected: number;
  /** The file being read, in manifest form; null at the start and the end. */
  path: string | null;
}

export type FindingKind = 'changed' | 'missing' | 'extra' | 'unreadable';

export interface Finding {
  /** A number for a kind a newer library has. */
  kind: FindingKind | number;
  /** As the manifest writes it, '\' between components; "" for the mod itself. */
  path: string;
  rawPath: Buffer;
  /** As the program shows it: every byte a terminal could act on as \xhh. */
  shown: string;
  /** unreadable: why, as the program says it; otherwise null. */
  reason: string | null;
  /** unreadable: the kind of failure and the system's number. */
  code?: ErrorCode;
  errno?: number;
}

export interface CallOptions {
  signal?: AbortSignal;
  onProgress?: (progress: Progress) => void;
  /** How often progress is told, in milliseconds (default 10). */
  progressIntervalMs?: number;
}

export interface VerifyOptions extends CallOptions {
  /** The manifest to check against, instead of DIR/mod.manifest. */
  manifest?: PathLike;
  /** A manifest in memory to check against. */
  manifestData?: Uint8Array;
  /** Only these listed paths, in manifest form. */
  paths?: PathLike[];
  onFinding?: (finding: Finding) => void;
}

export interface WriteResult {
  status: 'MM_OK' | 'MM_NOT_A_MOD' | 'MM_PASSED_OVER';
  /** What `modmanifest DIR` would exit with. */
  exitStatus: number;
  message: string;
  counts: { filesWritten: number };
}

export interface VerifyCounts {
  checked: number;
  changed: number;
  missing: number;
  extra: number;
  unreadable: number;
}

export interface VerifyResult {
  status: 'MM_OK' | 'MM_DIFFERS' | 'MM_UNCHECKED' | 'MM_NOT_A_MOD' | 'MM_PASSED_OVER';
  /** What `modmanifest-verify DIR` would exit with. */
  exitStatus: number;
  /** The summary line the program prints, or its message. */
  message: string;
  counts: VerifyCounts;
  /** Every finding, in the order the program prints them. */
  findings: Finding[];
  /** MM_UNCHECKED: the first unreadable file's failure. */
  error?: ModManifestError;
}

export interface ManifestLine {
  path: string;
  rawPath: Buffer;
  size: number;
  /** SHA-256 as 64 lowercase hex digits. */
  digest: string;
}

export function writeManifest(dir: PathLike, options?: CallOptions): Promise<WriteResult>;
export function verify(dir: PathLike, options?: VerifyOptions): Promise<VerifyResult>;
export function hashFile(path: PathLike): Promise<ManifestLine>;
export function readManifest(path: PathLike): AsyncIterableIterator<ManifestLine>;
/** The version of the library that runs, "MAJOR.MINOR.PATCH". */
export const version: string;
