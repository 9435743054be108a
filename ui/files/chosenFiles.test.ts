// Tricks with the files the user chose, against the real shell: links planted beside or in
// place of the chosen file, a file swapped after it was chosen, tokens used twice, and the
// permissions of an exported file.
import {
  chmodSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useQuorvelHost } from '@/testing/quorvelHost';
import {
  chooseFile,
  readChosenText,
  readChosenTextPieces,
  releaseChosenFile,
  writeChosenText,
  writeChosenTextPieces,
} from './fileCommands';

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-chosen-'));
const answerFile = path.join(scratch, 'chooser-answer');
process.env.QUORVEL_AUTOMATION_CHOOSER_FILE = answerFile;

useQuorvelHost();

let folderCount = 0;
function freshFolder(): string {
  folderCount += 1;
  const folder = path.join(scratch, `case-${folderCount}`);
  mkdirSync(folder);
  return folder;
}

async function choose(
  purpose: 'import_csv' | 'export_csv' | 'export_ics',
  target: string,
): Promise<string> {
  writeFileSync(answerFile, target);
  const chosen = await chooseFile(purpose, { title: 'x' });
  if (!chosen) throw new Error('chooser cancelled');
  return chosen.token;
}

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (reason) {
    return reason instanceof Error ? reason.message : String(reason);
  }
  return '(no failure)';
}

const REPLACED = 'file was replaced after it was chosen';

describe('reading a chosen file', () => {
  it.each([
    {
      name: 'swapped for a link to another file',
      swap: (file: string, other: string) => {
        rmSync(file);
        symlinkSync(other, file);
      },
    },
    {
      name: 'swapped for another file by renaming',
      swap: (file: string, other: string) => renameSync(other, file),
    },
  ])('$name after it was chosen is refused', async ({ swap }) => {
    const folder = freshFolder();
    const file = path.join(folder, 'contacts.csv');
    const secret = path.join(folder, 'secret.txt');
    writeFileSync(file, 'name\nAnn\n');
    writeFileSync(secret, 'secret\n');
    const token = await choose('import_csv', file);
    swap(file, secret);
    expect(await failure(readChosenText(token))).toBe(REPLACED);
  });

  it('a token reads its file once; pieces of one reading count as one', async () => {
    const folder = freshFolder();
    const file = path.join(folder, 'contacts.csv');
    const text = `name\n${'Ærlig Øst\n'.repeat(2000)}`;
    writeFileSync(file, text);

    const whole = await choose('import_csv', file);
    expect((await readChosenText(whole)).text).toBe(text);
    expect(await failure(readChosenText(whole))).toBe('unknown file token');

    const pieces = await choose('import_csv', file);
    let joined = '';
    let count = 0;
    for await (const piece of readChosenTextPieces(pieces, 4096)) {
      joined += piece.text;
      count += 1;
    }
    expect(count).toBeGreaterThan(4);
    expect(joined).toBe(text);
    expect(await failure(readChosenText(pieces))).toBe('unknown file token');

    // Given up half way: the token ends too.
    const given = await choose('import_csv', file);
    for await (const piece of readChosenTextPieces(given, 4096)) {
      expect(piece.done).toBe(false);
      break;
    }
    expect(await failure(readChosenText(given))).toBe('unknown file token');
  });

  it('valid UTF-8 with a stray bad byte stays UTF-8', async () => {
    const folder = freshFolder();
    const file = path.join(folder, 'contacts.csv');
    writeFileSync(
      file,
      Buffer.concat([Buffer.from('name\nÆrlig\nBad '), Buffer.from([0xff]), Buffer.from('\n')]),
    );
    const read = await readChosenText(await choose('import_csv', file));
    expect(read).toMatchObject({ encoding: 'utf-8', replaced: 1 });
    expect(read.text).toBe('name\nÆrlig\nBad \uFFFD\n');
  });
});

describe('writing a chosen file', () => {
  it('a calendar file chosen for saving is written, and its token reads nothing', async () => {
    const target = path.join(freshFolder(), 'follow-ups.ics');
    const token = await choose('export_ics', target);
    expect(await failure(readChosenText(token))).toBe('unknown file token');
    await writeChosenText(token, 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n');
    expect(readFileSync(target, 'utf8')).toBe('BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n');
  });

  it('a link planted where the old temporary file went is left alone', async () => {
    const folder = freshFolder();
    const victim = path.join(folder, 'victim.txt');
    writeFileSync(victim, 'victim\n');
    symlinkSync(victim, path.join(folder, 'leads.csv.part'));
    const token = await choose('export_csv', path.join(folder, 'leads.csv'));
    await writeChosenText(token, 'a,b\r\n');
    expect(readFileSync(victim, 'utf8')).toBe('victim\n');
    expect(lstatSync(path.join(folder, 'leads.csv')).isFile()).toBe(true);
    expect(readFileSync(path.join(folder, 'leads.csv'), 'utf8')).toBe('a,b\r\n');
  });

  it('a link put in place of the target after choosing is replaced, not followed', async () => {
    const folder = freshFolder();
    const victim = path.join(folder, 'victim.txt');
    writeFileSync(victim, 'victim\n');
    const target = path.join(folder, 'leads.csv');
    const token = await choose('export_csv', target);
    symlinkSync(victim, target);
    await writeChosenText(token, 'a,b\r\n');
    expect(readFileSync(victim, 'utf8')).toBe('victim\n');
    expect(lstatSync(target).isFile()).toBe(true);
  });

  it('a folder swapped for a link after choosing is refused', async () => {
    const folder = freshFolder();
    const chosenFolder = path.join(folder, 'out');
    const elsewhere = path.join(folder, 'elsewhere');
    mkdirSync(chosenFolder);
    mkdirSync(elsewhere);
    const token = await choose('export_csv', path.join(chosenFolder, 'leads.csv'));
    rmSync(chosenFolder, { recursive: true });
    symlinkSync(elsewhere, chosenFolder);
    expect(await failure(writeChosenText(token, 'a\r\n'))).toBe(REPLACED);
    expect(readdirSync(elsewhere)).toEqual([]);
  });

  it('a token writes its file once; pieces of one writing count as one', async () => {
    const folder = freshFolder();
    const target = path.join(folder, 'leads.csv');
    const once = await choose('export_csv', target);
    await writeChosenText(once, 'first\r\n');
    expect(await failure(writeChosenText(once, 'second\r\n'))).toBe('unknown file token');
    expect(readFileSync(target, 'utf8')).toBe('first\r\n');

    const pieces = writeChosenTextPieces(await choose('export_csv', target));
    await pieces.write('a\r\n');
    await pieces.write('b\r\n');
    expect(readFileSync(target, 'utf8')).toBe('first\r\n');
    await pieces.finish('c\r\n');
    expect(readFileSync(target, 'utf8')).toBe('a\r\nb\r\nc\r\n');

    // Given up: the target stays as it was and nothing is left beside it.
    const abandoned = await choose('export_csv', target);
    await writeChosenTextPieces(abandoned).write('x\r\n');
    expect(await releaseChosenFile(abandoned)).toBe(true);
    expect(readFileSync(target, 'utf8')).toBe('a\r\nb\r\nc\r\n');
    expect(readdirSync(folder)).toEqual(['leads.csv']);
  });

  const umask = process.umask();
  it.each([
    { name: 'a 0600 file keeps 0600', before: 0o600, after: 0o600 },
    { name: 'a 0640 file keeps 0640', before: 0o640, after: 0o640 },
    { name: 'a new file follows the umask', before: null, after: 0o666 & ~umask },
  ])('permissions: $name', async ({ before, after }) => {
    const folder = freshFolder();
    const target = path.join(folder, 'leads.csv');
    if (before !== null) {
      writeFileSync(target, 'old\r\n');
      chmodSync(target, before);
    }
    await writeChosenText(await choose('export_csv', target), 'new\r\n');
    expect(statSync(target).mode & 0o777).toBe(after);
    expect(readFileSync(target, 'utf8')).toBe('new\r\n');
  });
});
