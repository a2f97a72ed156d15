import { describe, expect, it } from 'vitest';
import { bottomView, installBlocked, type BarInput } from './model';
import { ptBR } from '../i18n/pt-BR';
import { en } from '../i18n/en';
import type { CheckResult, ProgressEvent } from '../bridge/types';
import { checkResult, GiB } from '../testing/fixtures';

function input(patch: Partial<BarInput>): BarInput {
  return {
    phase: 'ready',
    progress: null,
    check: null,
    error: null,
    launched: false,
    installing: false,
    local: false,
    localDetail: null,
    hasDiscord: true,
    subLabel: null,
    ...patch,
  };
}

const dl = (done: number, total: number, extra: Partial<ProgressEvent> = {}): ProgressEvent => ({
  phase: 'download',
  done,
  total,
  filesDone: 0,
  filesTotal: 10,
  speed: 0,
  eta: null,
  ...extra,
});

const check = (patch: Partial<CheckResult>) => checkResult(patch.state, patch);

describe('download progress on the bar and button', () => {
  it.each([
    [0, 0, 'Baixando', true, 0],
    [500, 1000, '50%', false, 50],
    [999.9, 1000, '99%', false, 99.99],
    [1200, 1000, '100%', false, 100],
  ])('%d of %d', (done, total, label, moving, fill) => {
    const v = bottomView(input({ phase: 'updating', progress: dl(done, total) }), ptBR, 'pt-BR');
    expect(v.button.label).toBe(label);
    expect(v.moving).toBe(moving);
    expect(v.fill).toBeCloseTo(fill);
    expect(v.button.enabled).toBe(false);
    expect(v.showPause).toBe(true);
  });

  it.each([
    [1024, 3, '1 KB de 2 KB  ·  faltam 3 s'],
    [1025, 0, '1 KB de 2 KB  ·  1 KB/s'],
    [1025, null, '1 KB de 2 KB  ·  1 KB/s'],
  ])('speed %d and eta %s', (speed, eta, detail) => {
    const v = bottomView(input({ phase: 'updating', progress: dl(1024, 2048, { speed, eta }) }), ptBR, 'pt-BR');
    expect(v.detail).toBe(detail);
  });

  it('the manifest attempt shows the retry only from the second attempt', () => {
    const manifest = (filesDone: number, done = 0): ProgressEvent => ({
      phase: 'manifest',
      done,
      total: 0,
      filesDone,
      filesTotal: 3,
      speed: 0,
      eta: null,
    });
    expect(bottomView(input({ phase: 'checking', progress: manifest(1) }), ptBR, 'pt-BR').detail).toBe('');
    expect(bottomView(input({ phase: 'checking', progress: manifest(2, 2048) }), ptBR, 'pt-BR').detail).toBe(
      'Lista de arquivos: 2 KB  ·  tentativa 2 de 3',
    );
  });

  it('the scan is a determinate bar with grouped file counts', () => {
    const v = bottomView(
      input({
        phase: 'checking',
        progress: { phase: 'scan', done: 1, total: 4, filesDone: 1500, filesTotal: 31872, speed: 0, eta: null },
      }),
      en,
      'en',
    );
    expect([v.title, v.detail, v.determinate, v.moving, v.fill]).toEqual([
      'Checking game files',
      '1,500 of 31,872 files',
      true,
      false,
      25,
    ]);
    expect(v.button).toMatchObject({ label: 'Checking', spinning: true, enabled: false });
  });
});

describe('status by phase', () => {
  it('offline with an installed game plays, with the reason and detail as tooltip', () => {
    const error = { code: 'network', detail: 'HTTP 503', reason: 'http', http: 503 };
    const v = bottomView(input({ phase: 'offline', check: check({ state: 'offline', error }) }), ptBR, 'pt-BR');
    expect(v.detail).toBe('Dá para jogar, mas não conferimos se há atualização.');
    expect(v.tooltip).toBe('O servidor de atualizações respondeu com erro (503). Tente daqui a pouco.\nHTTP 503');
    expect(v.button).toMatchObject({ label: 'Jogar', icon: 'play', enabled: true });
  });

  it('offline without a game shows the reason and offers a retry', () => {
    const v = bottomView(
      input({
        phase: 'offline',
        check: check({ state: 'offline', installed: false, error: { code: 'network', detail: 'x' } }),
      }),
      ptBR,
      'pt-BR',
    );
    expect(v.detail).toBe('Falha de conexão. Confira sua internet e tente de novo.');
    expect(v.tooltip).toBe('x');
    expect(v.button).toMatchObject({ label: 'Tentar de novo', icon: 'refresh' });
  });

  it('soon without a community link: disabled, no sub-label, no repair or lag links', () => {
    const v = bottomView(input({ phase: 'soon', hasDiscord: false, subLabel: 'como X' }), ptBR, 'pt-BR');
    expect(v.button).toMatchObject({ enabled: false, sub: null, icon: 'crown', soon: true });
    expect(v.showLinks).toBe(false);
    const withLink = bottomView(input({ phase: 'soon' }), ptBR, 'pt-BR');
    expect(withLink.button).toMatchObject({ enabled: true, sub: 'Avisos no Discord' });
  });

  it('errors are worded by code, with the detail beside', () => {
    const v = bottomView(input({ phase: 'error', error: { code: 'in-use', detail: 'os error 32' } }), en, 'en');
    expect([v.title, v.detail, v.tone, v.toneIcon]).toEqual([en.errors['in-use'], 'os error 32', 'err', 'alert']);
    const unknown = bottomView(input({ phase: 'error', error: { code: 'login-empty', detail: '' } }), en, 'en');
    expect(unknown.title).toBe('Something went wrong.');
  });

  it('ready names the client version, or the local-test detail, and the launched notice', () => {
    expect(bottomView(input({ check: check({ localVersion: '2024.1' }) }), ptBR, 'pt-BR').detail).toBe(
      'Cliente 2024.1',
    );
    const local = bottomView(input({ local: true, localDetail: 'C:\\T → servidor h:1' }), ptBR, 'pt-BR');
    expect([local.title, local.detail, local.showLinks]).toEqual([ptBR.local.ready, 'C:\\T → servidor h:1', false]);
    expect(bottomView(input({ launched: true }), ptBR, 'pt-BR').title).toBe('Jogo aberto. Bom jogo!');
  });

  it('update and install show the download size', () => {
    const c = check({ state: 'install', downloadBytes: 2.5 * GiB });
    expect(bottomView(input({ phase: 'update', check: c }), ptBR, 'pt-BR').title).toBe(
      'Atualização disponível (2,50 GB)',
    );
    expect(bottomView(input({ phase: 'install', check: c }), ptBR, 'pt-BR').detail).toBe('Download de 2,50 GB');
    expect(bottomView(input({ phase: 'updating', installing: true }), ptBR, 'pt-BR').title).toBe('Instalando o jogo');
  });
});

describe('installBlocked', () => {
  it.each([
    [10 * GiB, 9.8 * GiB, true],
    [10 * GiB, 9.7 * GiB, false],
    [null, 500 * GiB, false],
    [undefined, 500 * GiB, false],
  ])('free %s, writing %s', (freeBytes, writeBytes, blocked) => {
    expect(installBlocked({ freeBytes, writeBytes })).toBe(blocked);
  });
});
