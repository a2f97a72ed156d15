import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { Icon } from './Icon';

export interface TabItem<K extends string> {
  key: K;
  label: ComponentChildren;
  /** Drawn at 17 px before the label. */
  icon?: string;
}

export interface TabsProps<K extends string> {
  items: TabItem<K>[];
  current: K;
  onPick: (key: K) => void;
  /** The row's class; its tabs carry `tabClass`, and "on" when chosen. */
  listClass?: string;
  tabClass?: string;
  /** The tab that takes the keyboard focus when the row first shows. */
  focus?: K;
}

/** A row of tabs; the caller shows the chosen one's panel. */
export function Tabs<K extends string>({
  items,
  current,
  onPick,
  listClass = 'tabs',
  tabClass = 'tab',
  focus,
}: TabsProps<K>) {
  const focused = useRef<HTMLButtonElement>(null);
  useEffect(() => focused.current?.focus(), []);
  return (
    <div class={listClass} role="tablist">
      {items.map(({ key, label, icon }) => (
        <button
          type="button"
          role="tab"
          aria-selected={current === key}
          class={[tabClass, current === key ? 'on' : ''].filter(Boolean).join(' ')}
          ref={key === focus ? focused : undefined}
          onClick={() => onPick(key)}
        >
          {icon && <Icon name={icon} size={17} />}
          {label}
        </button>
      ))}
    </div>
  );
}
