import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import { Icon } from './Icon';
import { useLang } from '../i18n/context';

export interface ModalProps {
  title: string;
  icon?: string;
  onClose: () => void;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  parchment?: boolean;
  /** A tab row: it stays put under the head while the body scrolls, and the box keeps one height for every tab. */
  tabs?: ComponentChildren;
}

const FOCUSABLE_BODY = 'button, input, select';
const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Dialogs open over one another rarely, but when they do only the top one owns the keyboard. */
const stack: HTMLElement[] = [];

/** Controls that Tab stops at, in order; hidden or removed-from-order ones are skipped. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[hidden], [aria-hidden="true"]') && el.getClientRects().length > 0,
  );
}

export function Modal({ title, icon, onClose, children, footer, wide, parchment, tabs }: ModalProps) {
  const { t } = useLang();
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const tabRow = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = useId();
  // Read while the dialog first renders, before any of its children's effects move the focus.
  const openerRef = useRef<HTMLElement | null | undefined>(undefined);
  if (openerRef.current === undefined) openerRef.current = document.activeElement as HTMLElement | null;

  // The element that opened the dialog gets the focus back when it closes.
  useEffect(() => {
    const opener = openerRef.current;
    const el = box.current!;
    stack.push(el);
    const onKey = (e: KeyboardEvent) => {
      if (stack[stack.length - 1] !== el) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        closeRef.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = tabbables(el);
      if (items.length === 0) {
        e.preventDefault();
        el.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement as HTMLElement | null;
      const inside = !!active && el.contains(active);
      if (e.shiftKey && (!inside || active === first || active === el)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || active === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    // A click or a script that puts the focus behind the backdrop is brought back inside.
    const onFocusIn = (e: FocusEvent) => {
      if (stack[stack.length - 1] !== el) return;
      const target = e.target as Node | null;
      if (target && !el.contains(target)) (tabbables(el)[0] ?? el).focus();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const i = stack.indexOf(el);
      if (i >= 0) stack.splice(i, 1);
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, []);

  useEffect(() => {
    if (box.current?.contains(document.activeElement)) return;
    const candidates = [
      ...(tabRow.current?.querySelectorAll<HTMLElement>(FOCUSABLE_BODY) ?? []),
      ...(body.current?.querySelectorAll<HTMLElement>(FOCUSABLE_BODY) ?? []),
      ...(foot.current?.querySelectorAll<HTMLElement>('button') ?? []),
    ];
    (candidates[0] ?? box.current)?.focus();
  }, []);

  const cls = ['modal', wide ? 'modal-wide' : '', parchment ? 'modal-parchment' : '', tabs ? 'modal-tabbed' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class={cls} ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <div class="modal-head">
          {icon && <Icon name={icon} size={18} class="modal-icon" />}
          <h2 id={titleId}>{title}</h2>
          <button type="button" class="modal-x" aria-label={t.news.close} onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        {tabs && (
          <div class="modal-tabs" ref={tabRow}>
            {tabs}
          </div>
        )}
        <div class="modal-body" ref={body}>
          {children}
        </div>
        {footer && (
          <div class="modal-foot" ref={foot}>
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}
