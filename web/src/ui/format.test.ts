import { describe, expect, it } from 'vitest';
import { formatCount, formatDuration, formatSize } from './format';
import { ptBR } from '../i18n/pt-BR';

describe('formatSize', () => {
  it.each([
    [1023, 'en', '1,023 B'],
    [1023, 'pt-BR', '1.023 B'],
    [0, 'en', '0 B'],
    [1024, 'en', '1 KB'],
    [1536, 'en', '2 KB'],
    [5_452_595, 'en', '5.2 MB'],
    [5_452_595, 'pt-BR', '5,2 MB'],
    [104_857_600, 'en', '100 MB'],
    [2_684_354_560, 'en', '2.50 GB'],
    [2 * 1024 ** 4, 'en', '2,048.00 GB'],
    [2 * 1024 ** 4, 'es', '2.048,00 GB'],
  ])('%d bytes in %s', (bytes, lang, text) => {
    expect(formatSize(bytes, lang)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [0.2, '1 s'],
    [59, '59 s'],
    [90, '2 min'],
    [3599, '60 min'],
    [3660, '1 h 1 min'],
    [7230, '2 h 1 min'],
  ])('%d s', (seconds, text) => {
    expect(formatDuration(seconds, ptBR)).toBe(text);
  });
});

describe('one grouping rule for counts and sizes', () => {
  it.each([
    ['es', '1.284', '1.023 B'],
    ['pt-BR', '1.284', '1.023 B'],
    ['en', '1,284', '1,023 B'],
  ])('%s', (lang, count, size) => {
    expect(formatCount(1284, lang)).toBe(count);
    expect(formatSize(1023, lang)).toBe(size);
    expect(formatCount(999, lang)).toBe('999');
  });
});
