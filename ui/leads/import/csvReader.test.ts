import { describe, expect, it } from 'vitest';
import { CsvReadError, readCsv } from './csvReader';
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
      name: 'blank lines are dropped, short rows padded, long rows keep their cells',
      text: 'a,b\n\n1\n , \n1,2,3\n',
      headers: ['a', 'b', ''],
      rows: [
        ['1', '', ''],
        ['1', '2', '3'],
      ],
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
