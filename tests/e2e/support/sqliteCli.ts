// Reads the app's database from outside with the sqlite3 program, as a person would. The
// app may be writing at that moment (start-up writes, the daily backup), so the program
// waits for the lock instead of failing with "database is locked".
import { execFileSync } from 'node:child_process';

export function sqlite(file: string, sql: string): string {
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', file, sql], {
    encoding: 'utf8',
  }).trim();
}
