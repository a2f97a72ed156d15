import { describe, expect, it } from 'vitest';
import { lagErrorText } from './LagDialog';
import { ptBR } from '../i18n/pt-BR';
import { en } from '../i18n/en';

describe('lag dialog error line', () => {
  it.each([
    [{ code: 'lag-wait', detail: '87' }, ptBR, 'Você acabou de enviar um relatório. Espere 87 s para mandar outro.'],
    [{ code: 'network', detail: 'timeout' }, en, en.errors.network],
    [{ code: 'login-empty', detail: '' }, en, 'Something went wrong.'],
    [{ code: 'no-such-code', detail: 'x' }, ptBR, 'Algo deu errado.'],
  ])('%j', (err, dict, text) => {
    expect(lagErrorText(dict, err)).toBe(text);
  });
});
