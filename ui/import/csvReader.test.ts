import { describe, expect, it } from 'vitest';
import {
  CsvReadError,
  CsvStreamReader,
  MAX_CSV_CELL_CHARS,
  MAX_CSV_COLUMNS,
  readCsv,
} from './csvReader';
import { guessMapping, type ColumnMapping } from './importFields';

describe('readCsv', () => {
  it.each([
    {
      name: 'comma, LF',
      text: 'first,last\nAnn,Lee\n',
      headers: ['first', 'last'],
      rows: [['Ann', 'Lee']],
      delimiter: ',',
      lineEnding: '\n',
      bom: false,
    },
    {
      name: 'semicolon with decimal commas, CRLF, BOM',
      text: '\uFEFFName;Wert\r\nAnn Lee;12,50\r\nBo Ek;3\r\n',
      headers: ['Name', 'Wert'],
      rows: [
        ['Ann Lee', '12,50'],
        ['Bo Ek', '3'],
      ],
      delimiter: ';',
      lineEnding: '\r\n',
      bom: true,
    },
    {
      name: 'tab separated',
      text: 'a\tb\n1\t2',
      headers: ['a', 'b'],
      rows: [['1', '2']],
      delimiter: '\t',
      lineEnding: '\n',
      bom: false,
    },
    {
      name: 'quoted field with delimiter, quote and line break',
      text: 'name,note\r\n"Lee, Ann","said ""hi""\r\nand left"\r\n',
      headers: ['name', 'note'],
      rows: [['Lee, Ann', 'said "hi"\r\nand left']],
      delimiter: ',',
      lineEnding: '\r\n',
      bom: false,
    },
    {
      name: 'blank lines are dropped, short rows stay short, long rows keep their cells',
      text: 'a,b\n\n1\n , \n1,2,3\n',
      headers: ['a', 'b', ''],
      rows: [['1'], ['1', '2', '3']],
      delimiter: ',',
      lineEnding: '\n',
      bom: false,
    },
    {
      name: 'one column',
      text: 'email\nann@example.com\n',
      headers: ['email'],
      rows: [['ann@example.com']],
      delimiter: ',',
      lineEnding: '\n',
      bom: false,
    },
  ])('$name', ({ text, headers, rows, delimiter, lineEnding, bom }) => {
    const table = readCsv(text);
    expect(table.headers).toEqual(headers);
    expect(table.rows).toEqual(rows);
    expect(table.delimiter).toBe(delimiter);
    expect(table.lineEnding).toBe(lineEnding);
    expect(table.hadByteOrderMark).toBe(bom);
  });

  it.each([
    { name: 'empty text', text: '', code: 'empty' },
    { name: 'a byte-order mark and blanks only', text: '\uFEFF \r\n\r\n', code: 'empty' },
    { name: 'a header only', text: 'first,last\r\n', code: 'no_rows' },
    { name: 'binary content', text: 'PK\u0003\u0004\u0000\u0000abc\n1,2', code: 'not_csv' },
    { name: 'an unterminated quote', text: 'a,b\n"1,2\n3,4', code: 'not_csv' },
    {
      name: 'a header wider than the column limit',
      text: `${Array.from({ length: 100_000 }, (_, i) => `c${i}`).join(',')}\n1,2\n`,
      code: 'too_wide',
    },
    {
      name: 'a data row wider than the column limit',
      text: `a,b\n${'x,'.repeat(MAX_CSV_COLUMNS)}x\n`,
      code: 'too_wide',
    },
    {
      name: 'more cell text than the limit',
      text: `a,b\n${'y'.repeat(MAX_CSV_CELL_CHARS / 2)},${'z'.repeat(MAX_CSV_CELL_CHARS / 2)}\n`,
      code: 'too_large',
    },
  ])('refuses $name', ({ text, code }) => {
    let caught: unknown;
    try {
      readCsv(text);
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(CsvReadError);
    expect((caught as CsvReadError).code).toBe(code);
  });
});

describe('CsvStreamReader', () => {
  const text =
    '\uFEFFname;note;city\r\n' +
    '"Lee; Ann";"said ""hi""\r\nand left";Tromsø\r\n' +
    'Bo Ek;"";😀 Oslo\r\n' +
    '\r\n' +
    'Cy;x\r\n';
  const whole = readCsv(text);

  // Each case cuts the text at one place; the rows must be those of the whole text.
  it.each([
    { name: 'inside the byte-order mark and header', at: [1, 3] },
    { name: 'inside a quoted field', at: [text.indexOf('Ann') + 1] },
    { name: 'between the two quotes of a doubled quote', at: [text.indexOf('""hi') + 1] },
    { name: 'right after a closing quote', at: [text.indexOf('left"') + 5] },
    { name: 'between CR and LF inside a quoted field', at: [text.indexOf('\r\nand') + 1] },
    { name: 'between CR and LF ending a row', at: [text.indexOf('Tromsø\r\n') + 7] },
    { name: 'between CR and LF of a blank line', at: [text.indexOf('\r\n\r\nCy') + 3] },
    { name: 'inside a multi-byte character', at: [text.indexOf('😀') + 1] },
    { name: 'every character on its own', at: Array.from({ length: text.length }, (_, i) => i) },
  ])('a piece boundary $name', ({ at }) => {
    const reader = new CsvStreamReader(16);
    const cuts = [0, ...at.filter((i) => i > 0), text.length];
    const rows: string[][] = [];
    for (let k = 0; k + 1 < cuts.length; k += 1)
      rows.push(...reader.push(text.slice(cuts[k], cuts[k + 1]), k + 2 === cuts.length));
    expect(rows).toEqual(whole.rows);
    expect(rows).toEqual([
      ['Lee; Ann', 'said "hi"\r\nand left', 'Tromsø'],
      ['Bo Ek', '', '😀 Oslo'],
      ['Cy', 'x'],
    ]);
    expect(reader.headers).toEqual(['name', 'note', 'city']);
    expect(reader.delimiter).toBe(';');
    expect(reader.hadByteOrderMark).toBe(true);
  });
});

describe('guessMapping', () => {
  it.each<{ name: string; headers: string[]; mapping: ColumnMapping }>([
    {
      name: 'English spreadsheet',
      headers: ['First Name', 'Last Name', 'E-mail Address', 'Mobile', 'Company'],
      mapping: ['firstName', 'lastName', 'email', 'phone', 'companyName'],
    },
    {
      name: 'German with umlauts and the catalogue label',
      headers: ['Vorname', 'Nachname', 'E-Mail', 'Telefon', 'DSGVO-Einwilligung', 'Währung'],
      mapping: [
        'firstName',
        'lastName',
        'email',
        'phone',
        'gdprConsentAt',
        'expectedValueCurrency',
      ],
    },
    {
      name: 'Norwegian',
      headers: ['Fornavn', 'Etternavn', 'E-post', 'Telefon', 'Firmanavn'],
      mapping: ['firstName', 'lastName', 'email', 'phone', 'companyName'],
    },
    {
      name: 'French with accents',
      headers: ['Prénom', 'Nom', 'Courriel', 'Téléphone', 'Statut'],
      mapping: ['firstName', 'lastName', 'email', 'phone', 'status'],
    },
    {
      name: 'Spanish',
      headers: ['Nombre', 'Apellidos', 'Correo electrónico', 'Teléfono', 'Estado'],
      mapping: ['firstName', 'lastName', 'email', 'phone', 'status'],
    },
    {
      name: 'Italian',
      headers: ['Nome', 'Cognome', 'E-mail', 'Telefono', 'Azienda'],
      mapping: ['firstName', 'lastName', 'email', 'phone', 'companyName'],
    },
    {
      name: 'Chinese',
      headers: ['姓名', '电子邮件', '电话', '公司名称'],
      mapping: ['fullName', 'email', 'phone', 'companyName'],
    },
    {
      name: 'stable field names of the export',
      headers: ['id', 'firstName', 'lastName', 'companyName', 'gdprConsentAt', 'createdAt'],
      mapping: [null, 'firstName', 'lastName', 'companyName', 'gdprConsentAt', null],
    },
    {
      name: 'a second column of the same field and unknown names stay unmapped',
      headers: ['Email', 'E-mail', 'Shoe size'],
      mapping: ['email', null, null],
    },
    {
      name: 'a name column beside first and last names is left out',
      headers: ['Name', 'First name', 'Last name'],
      mapping: [null, 'firstName', 'lastName'],
    },
  ])('$name', ({ headers, mapping }) => {
    expect(guessMapping(headers)).toEqual(mapping);
  });
});
