import type { ComponentChildren, JSX } from 'preact';

/** The colour of a badge: plain, fine, under way, gone wrong, or not yet. */
export type BadgeTone = 'plain' | 'ok' | 'busy' | 'bad' | 'soon';

/** The classes of a badge, for an element that is one without being a Badge (a button). */
export function badgeClass(tone: BadgeTone, opts: { large?: boolean; live?: boolean } = {}): string {
  let c = 'badge';
  if (tone !== 'plain') c += ` badge-${tone}`;
  if (opts.large) c += ' badge-large';
  if (opts.live) c += ' badge-live';
  return c;
}

type SpanAttrs = Omit<JSX.HTMLAttributes<HTMLSpanElement>, 'class' | 'className'>;

/** A state in a word, led by a dot unless `lead` gives an icon. */
export function Badge({
  tone,
  large,
  live,
  lead,
  children,
  ...attrs
}: SpanAttrs & {
  tone: BadgeTone;
  large?: boolean;
  live?: boolean;
  lead?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <span class={badgeClass(tone, { large, live })} {...attrs}>
      {lead ?? <span class="badge-dot" />}
      {children}
    </span>
  );
}
