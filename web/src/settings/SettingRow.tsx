import type { ComponentChildren } from 'preact';

/**
 * One setting of the settings dialog: its name, its control and, under them, a hint. With `forId` the
 * name is the label of the control of that id; without, it names a group (a row of buttons).
 */
export function SettingRow({
  label,
  forId,
  hint,
  slider,
  children,
}: {
  label: string;
  forId?: string;
  hint?: string;
  slider?: boolean;
  children: ComponentChildren;
}) {
  return (
    <>
      <div class={slider ? 'row slider' : 'row'}>
        {forId ? (
          <label class="label" for={forId}>
            {label}
          </label>
        ) : (
          <span class="label">{label}</span>
        )}
        {children}
      </div>
      {hint && <p class="hint">{hint}</p>}
    </>
  );
}

interface ChoiceProps<T> {
  label: string;
  value: T;
  options: [T, string][];
  disabled?: boolean;
  onPick: (v: T) => void;
}

/** A row of buttons acting as one radio group. */
export function Segmented<T extends string | number>({ label, value, options, disabled, onPick }: ChoiceProps<T>) {
  return (
    <div class="seg" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button
          type="button"
          role="radio"
          aria-checked={v === value}
          class={v === value ? 'on' : ''}
          disabled={disabled}
          onClick={() => onPick(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

/** A setting chosen among a few values, as a row of buttons. */
export function ChoiceRow<T extends string | number>(p: ChoiceProps<T> & { hint?: string }) {
  return (
    <SettingRow label={p.label} hint={p.hint}>
      <Segmented label={p.label} value={p.value} options={p.options} disabled={p.disabled} onPick={p.onPick} />
    </SettingRow>
  );
}
