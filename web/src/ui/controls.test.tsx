// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useEffect, useRef } from 'preact/hooks';
import { Icon, ICON_NAMES } from './Icon';
import { Modal } from './Modal';
import { EstadoChip } from './EstadoChip';
import { LangContext } from '../i18n/context';
import { dictFor } from '../i18n/dict';
import type { JogoPainel } from '../bridge/types';

let host: HTMLElement;
function mount(node: preact.ComponentChild) {
  host = document.createElement('div');
  document.body.appendChild(host);
  act(() => render(node, host));
  return host;
}
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe('Icon', () => {
  it('has the 49 named drawings; an unknown name draws the compass at 20 px', () => {
    expect(ICON_NAMES).toHaveLength(49);
    const svg = mount(<Icon name="no-such-icon" class="x" />).querySelector('svg')!;
    expect(svg.getAttribute('data-icon')).toBe('compass');
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['20', '20']);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('class')).toBe('x');
  });
});

describe('Modal', () => {
  it('closes on Escape and on a press on the backdrop, not on a press inside that ends outside', () => {
    const onClose = vi.fn();
    const root = mount(
      <Modal title="T" onClose={onClose}>
        <button>a</button>
      </Modal>,
    );
    const backdrop = root.querySelector('.modal-backdrop')!;
    const box = root.querySelector('[role="dialog"]')!;
    act(() => void box.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    act(() => void backdrop.dispatchEvent(new MouseEvent('mouseup', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => void backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(box.getAttribute('aria-labelledby')!)?.textContent).toBe('T');
  });

  it('focuses the first control of the body, unless a footer button took the focus', () => {
    let root = mount(
      <Modal title="T" onClose={() => {}} footer={<button>ok</button>}>
        <p>x</p>
        <input id="first" />
      </Modal>,
    );
    expect(document.activeElement?.id).toBe('first');
    act(() => render(null, host));
    host.remove();
    function Footer() {
      const ref = useRef<HTMLButtonElement>(null);
      useEffect(() => ref.current?.focus(), []);
      return (
        <>
          <button>cancel</button>
          <button id="go" ref={ref}>
            go
          </button>
        </>
      );
    }
    root = mount(
      <Modal title="T" onClose={() => {}} footer={<Footer />}>
        <input />
      </Modal>,
    );
    expect(document.activeElement?.id).toBe('go');
  });
});

describe('EstadoChip', () => {
  const jogo = (reabrirEm: number | null) => ({ reabrirEm }) as JogoPainel;
  const chip = (estado: string, j?: JogoPainel, lang = 'pt-BR') =>
    mount(
      <LangContext.Provider value={{ lang: lang as 'en', t: dictFor(lang) }}>
        <EstadoChip estado={estado} jogo={j} />
      </LangContext.Provider>,
    ).querySelector<HTMLElement>('.badge')!;

  it.each([
    ['fila', 'badge badge-busy', 'Na fila'],
    ['reabrindo', 'badge badge-busy', 'Reabrindo…'],
    ['selecao', 'badge badge-busy', 'Na seleção'],
    ['desistiu', 'badge badge-bad', 'Caiu'],
    ['aguardando', 'badge badge-bad', 'Esperando o servidor'],
    ['jogo', 'badge badge-ok badge-live', 'No jogo'],
    ['fechada', 'badge', 'Fechada'],
    ['novo-estado', 'badge', 'novo-estado'],
  ])('%s', (estado, cls, text) => {
    const el = chip(estado);
    expect(el.className).toBe(cls);
    expect(el.dataset.estado).toBe(estado);
    expect(el.textContent).toBe(text);
  });

  it('shows the reopen countdown for dropped games and the gave-up tooltip', () => {
    expect(chip('caiu', jogo(12)).textContent).toBe('Caiu· 12 s');
    expect(chip('caiu', jogo(null)).textContent).toBe('Caiu');
    expect(chip('desistiu', undefined, 'en').dataset.tip).toBe('stopped retrying');
    expect(chip('senha').querySelector('svg')?.getAttribute('data-icon')).toBe('key');
  });
});
