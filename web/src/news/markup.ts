// The news body's light markup, read into plain data. The reader builds its own elements from
// this; feed text is only ever text, and a link is only ever an address handed to open_url.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'link'; text: string; href: string };

export type Block = { kind: 'p'; parts: Inline[] } | { kind: 'h'; text: string } | { kind: 'ul'; items: Inline[][] };

/** Where a markup link may point: a full secure address, or a path under the site root. */
export function linkTarget(target: string, siteRoot: string): string | null {
  if (target.startsWith('https://')) return target;
  if (target.startsWith('/')) return siteRoot.replace(/\/+$/, '') + target;
  return null;
}

/**
 * Where the markup of a refused link ends: at the ")" that closes the parentheses its target opened, so
 * that `[x](javascript:f(1))` leaves only its label, not a stray ")". The closing ")" must come before the
 * next blank or "[" (else the target's first ")" ends it): each such look reads text no other one reads.
 */
function refusedEnd(line: string, target: string, end: number, limit: number): number {
  let open = 0;
  for (const c of target) if (c === '(') open++;
  for (let j = end + 1; open > 0 && j < limit && line[j] !== '['; j++) {
    if (line[j] === '(') open++;
    else if (line[j] === ')' && --open === 0) return j;
  }
  return end;
}

/** One left-to-right scan; work stays linear however many unmatched marks a line holds. */
export function parseInline(line: string, siteRoot: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
  };
  // Next positions of the closing marks, moved forward only when passed.
  let boldAt = -2;
  let tickAt = -2;
  let closeAt = -2;
  let parenAt = -2;
  let blankAt = -2;
  const next = (cached: number, mark: string, from: number) =>
    cached === -1 || cached >= from ? cached : line.indexOf(mark, from);
  const nextBlank = (from: number) => {
    if (blankAt === -1 || blankAt >= from) return blankAt;
    const m = /\s/g;
    m.lastIndex = from;
    return m.exec(line)?.index ?? -1;
  };

  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === '*' && line[i + 1] === '*') {
      boldAt = next(boldAt, '**', i + 2);
      if (boldAt >= 0) {
        flush();
        out.push({ kind: 'bold', text: line.slice(i + 2, boldAt) });
        i = boldAt + 2;
        continue;
      }
    } else if (c === '[') {
      closeAt = next(closeAt, ']', i + 1);
      if (closeAt >= 0 && line[closeAt + 1] === '(') {
        const end = (parenAt = next(parenAt, ')', closeAt + 2));
        blankAt = nextBlank(closeAt + 2);
        if (end >= 0 && (blankAt === -1 || blankAt > end)) {
          const target = line.slice(closeAt + 2, end);
          flush();
          const label = line.slice(i + 1, closeAt);
          const href = linkTarget(target, siteRoot);
          out.push(href ? { kind: 'link', text: label, href } : { kind: 'text', text: label });
          i = (href ? end : refusedEnd(line, target, end, blankAt === -1 ? line.length : blankAt)) + 1;
          continue;
        }
      }
    } else if (c === '`') {
      tickAt = next(tickAt, '`', i + 1);
      if (tickAt >= 0) {
        flush();
        out.push({ kind: 'code', text: line.slice(i + 1, tickAt) });
        i = tickAt + 1;
        continue;
      }
    }
    plain += c;
    i++;
  }
  flush();
  // Neighbouring plain runs (a label that could not be a link) read as one text.
  return out.reduce<Inline[]>((acc, part) => {
    const last = acc[acc.length - 1];
    if (part.kind === 'text' && last?.kind === 'text')
      acc[acc.length - 1] = { kind: 'text', text: last.text + part.text };
    else acc.push(part);
    return acc;
  }, []);
}

export function parseMarkup(lines: unknown, siteRoot: string): Block[] {
  const blocks: Block[] = [];
  let list: Inline[][] | null = null;
  for (const raw of Array.isArray(lines) ? lines : []) {
    const line = typeof raw === 'string' ? raw : String(raw ?? '');
    if (line.startsWith('- ')) {
      if (!list) blocks.push({ kind: 'ul', items: (list = []) });
      list.push(parseInline(line.slice(2), siteRoot));
      continue;
    }
    list = null;
    if (line.trim() === '') continue;
    if (line.startsWith('## ')) blocks.push({ kind: 'h', text: line.slice(3) });
    else blocks.push({ kind: 'p', parts: parseInline(line, siteRoot) });
  }
  return blocks;
}
