import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkup } from './markup';
import { serverClock, shownEvents, todayEvents, type TodayEvent } from './clock';
import {
  featuredOf,
  formatFeedDate,
  hostOf,
  localFeed,
  soonFeed,
  tabItems,
  type FeedEvent,
  type FeedNews,
} from './feed';
import { mergeLinks } from '../root/derive';
import { ptBR } from '../i18n/pt-BR';
import { en } from '../i18n/en';

const SITE = 'https://velmora.example//';

describe('news markup', () => {
  it('reads lists, sub-headings, blank lines and paragraphs; a list ends at the first other line', () => {
    expect(parseMarkup(['- a', '- b', '', '## Title **x**', 'text', '- c', '   '], SITE)).toEqual([
      { kind: 'ul', items: [[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]] },
      { kind: 'h', text: 'Title **x**' },
      { kind: 'p', parts: [{ kind: 'text', text: 'text' }] },
      { kind: 'ul', items: [[{ kind: 'text', text: 'c' }]] },
    ]);
  });

  it.each([
    [
      '**bold** and `code`',
      [
        { kind: 'bold', text: 'bold' },
        { kind: 'text', text: ' and ' },
        { kind: 'code', text: 'code' },
      ],
    ],
    [
      '**a** b **c**',
      [
        { kind: 'bold', text: 'a' },
        { kind: 'text', text: ' b ' },
        { kind: 'bold', text: 'c' },
      ],
    ],
    ['[Site](https://x.example/a?b=1)', [{ kind: 'link', text: 'Site', href: 'https://x.example/a?b=1' }]],
    ['[Guia](/guias/1)', [{ kind: 'link', text: 'Guia', href: 'https://velmora.example/guias/1' }]],
    // A refused target's own parentheses belong to it: nothing of it is left behind the label.
    ['[x](javascript:alert(1))', [{ kind: 'text', text: 'x' }]],
    ['[x](javascript:f(g(1),2)) after', [{ kind: 'text', text: 'x after' }]],
    ['[x](data:(a)b) c', [{ kind: 'text', text: 'x c' }]],
    ['[x](javascript:f(1) y)', [{ kind: 'text', text: 'x y)' }]],
    [
      '[x](javascript:f(1)[y](https://y.example))',
      [
        { kind: 'text', text: 'x' },
        { kind: 'link', text: 'y', href: 'https://y.example' },
        { kind: 'text', text: ')' },
      ],
    ],
    ['[x](http://plain.example)', [{ kind: 'text', text: 'x' }]],
    ['[x](HTTPS://caps.example)', [{ kind: 'text', text: 'x' }]],
    ['[x](//other.example/a)', [{ kind: 'link', text: 'x', href: 'https://velmora.example//other.example/a' }]],
    ['[x](https://a b)', [{ kind: 'text', text: '[x](https://a b)' }]],
    ['[a]b](https://x)', [{ kind: 'text', text: '[a]b](https://x)' }]],
    ['**unclosed and `open', [{ kind: 'text', text: '**unclosed and `open' }]],
  ])('%j', (line, parts) => {
    expect(parseInline(line, SITE)).toEqual(parts);
  });

  it('keeps tags and handlers as text: nothing in a line becomes markup but bold, code and allowed links', () => {
    const hostile =
      '<img src=x onerror=alert(1)><script>alert(2)</script> <a href="javascript:x" style="position:fixed">y</a>';
    expect(parseMarkup([hostile], SITE)).toEqual([{ kind: 'p', parts: [{ kind: 'text', text: hostile }] }]);
    expect(parseMarkup(['## <b onclick=x>'], SITE)).toEqual([{ kind: 'h', text: '<b onclick=x>' }]);
  });

  it('ignores body values that are not lines', () => {
    expect(parseMarkup('<p>not a list</p>', SITE)).toEqual([]);
    expect(parseMarkup([null, 7], SITE)).toEqual([{ kind: 'p', parts: [{ kind: 'text', text: '7' }] }]);
  });

  it('reads very long lines full of unmatched marks in one pass', () => {
    const n = 60_000;
    for (const unit of ['**', '`', '[', '[a](', '[a](x ', '[a](x(', '[a](x()(']) {
      const line = unit.repeat(n / unit.length);
      const parts = parseInline(line, SITE);
      expect(parts.length).toBeGreaterThan(0);
    }
    const many = '**b** '.repeat(5_000);
    expect(parseInline(many, SITE).filter((p) => p.kind === 'bold')).toHaveLength(5_000);
  }, 60_000);
});

describe('links', () => {
  it('feed links that are non-empty texts replace the launcher ones', () => {
    const launcher = { site: 'https://a', discord: 'https://d', vote: null, news: 'https://n' };
    expect(mergeLinks(launcher, { site: '', discord: 'https://d2', vote: 'https://v', news: null })).toEqual({
      site: 'https://a',
      discord: 'https://d2',
      vote: 'https://v',
      news: 'https://n',
    });
    expect(mergeLinks(null, { site: 'https://f' })).toEqual({ site: 'https://f' });
    expect(mergeLinks(launcher, null)).toBe(launcher);
  });

  it('site host for the showcase', () => {
    expect(hostOf('https://velmora.example/pt/inicio')).toBe('velmora.example');
    expect(hostOf('http://a.b')).toBe('a.b');
  });
});

describe("server clock and today's events", () => {
  // 2026-03-09 02:30 UTC is Sunday 23:30 in São Paulo (UTC−3) and Monday 02:30 in UTC.
  const t = (iso: string) => new Date(iso);
  it.each([
    ['2026-03-09T02:30:15Z', 'America/Sao_Paulo', 0, 23 * 60 + 30, '23:30:15'],
    ['2026-03-09T03:00:00Z', 'America/Sao_Paulo', 1, 0, '00:00:00'],
    ['2026-03-09T02:30:15Z', 'UTC', 1, 150, '02:30:15'],
    ['2026-03-09T02:30:15Z', 'Asia/Tokyo', 1, 11 * 60 + 30, '11:30:15'],
    // New York moves to daylight time at 2026-03-08 07:00 UTC: 01:59 EST, then 03:00 EDT.
    ['2026-03-08T06:59:00Z', 'America/New_York', 0, 60 + 59, '01:59:00'],
    ['2026-03-08T07:00:00Z', 'America/New_York', 0, 3 * 60, '03:00:00'],
    // Lisbon back to winter time at 2026-10-25 01:00 UTC: 01:30 is seen twice.
    ['2026-10-25T00:30:00Z', 'Europe/Lisbon', 0, 90, '01:30:00'],
    ['2026-10-25T01:30:00Z', 'Europe/Lisbon', 0, 90, '01:30:00'],
    ['2026-03-09T02:30:15Z', '', 0, 23 * 60 + 30, '23:30:15'],
    ['2026-03-09T02:30:15Z', 'Not/AZone', 0, 23 * 60 + 30, '23:30:15'],
  ])('%s in %j', (iso, zone, weekday, minutes, label) => {
    expect(serverClock(t(iso), zone)).toEqual({ weekday, minutes, label });
  });

  const ev = (start: string, end: string, name: string, days: number[] | null = null): FeedEvent => ({
    start,
    end,
    name,
    description: '',
    days,
  });
  const at = (minutes: number, weekday = 1) => ({ weekday, minutes, label: '' });
  const states = (list: TodayEvent[]) => list.map((e) => `${e.name}:${e.state}`);

  it.each([
    [18 * 60 + 59, 'soon'],
    [19 * 60, 'now'],
    [19 * 60 + 29, 'now'],
    [19 * 60 + 30, 'done'],
  ])('19:00–19:30 at minute %i is %s', (m, state) => {
    expect(todayEvents([ev('19:00', '19:30', 'e')], at(m))[0].state).toBe(state);
  });

  it("keeps the events of the server's weekday, sorted by start", () => {
    const list = [
      ev('20:00', '21:00', 'late'),
      ev('08:00', '09:00', 'sunday', [0]),
      ev('07:00', '07:30', 'monday', [1, 3]),
    ];
    expect(states(todayEvents(list, at(0, 1)))).toEqual(['monday:soon', 'late:soon']);
    // Just before midnight on Sunday in the server zone, Sunday's events are today's, and over.
    const sunday = serverClock(t('2026-03-09T02:30:00Z'), 'America/Sao_Paulo');
    expect(states(todayEvents(list, sunday))).toEqual(['sunday:done', 'late:done']);
    // Half an hour later it is Monday there: a new day with nothing over yet.
    const monday = serverClock(t('2026-03-09T03:00:00Z'), 'America/Sao_Paulo');
    expect(states(todayEvents(list, monday))).toEqual(['monday:soon', 'late:soon']);
  });

  it('shows the first three not over; when all are over, the last three', () => {
    const list = ['01', '02', '03', '04', '05'].map((h) => ev(`${h}:00`, `${h}:30`, h));
    expect(shownEvents(todayEvents(list, at(0))).map((e) => e.name)).toEqual(['01', '02', '03']);
    expect(shownEvents(todayEvents(list, at(2 * 60 + 45))).map((e) => e.name)).toEqual(['03', '04', '05']);
    expect(shownEvents(todayEvents(list, at(23 * 60))).map((e) => `${e.name}:${e.state}`)).toEqual([
      '03:done',
      '04:done',
      '05:done',
    ]);
  });
});

describe('news panel helpers and built-in feeds', () => {
  const item = (slug: string, patch: Partial<FeedNews> = {}) =>
    ({ slug, category: 'a', pinned: false, ...patch }) as FeedNews;

  it('featured: the first pinned, else the first; "todas" leaves it out, its category keeps it', () => {
    const news = [item('1'), item('2', { pinned: true, category: 'b' }), item('3', { category: 'b' })];
    const f = featuredOf(news)!;
    expect(f.slug).toBe('2');
    expect(tabItems(news, 'todas', f).map((n) => n.slug)).toEqual(['1', '3']);
    expect(tabItems(news, 'b', f).map((n) => n.slug)).toEqual(['2', '3']);
    expect(featuredOf([])).toBeNull();
  });

  it.each([
    ['2026-03-09', 'pt-BR', '09/03/2026'],
    ['2026-03-09', 'en', '03/09/2026'],
    ['2026-00-09', 'pt-BR', '2026-00-09'],
    ['ontem', 'pt-BR', 'ontem'],
  ])('date %s in %s', (d, lang, text) => {
    expect(formatFeedDate(d, lang)).toBe(text);
  });

  it('coming-soon feed: no locale, two items dated today (UTC), linked to the community', () => {
    const f = soonFeed(en, { discord: 'https://d', site: 'https://s' }, new Date('2026-03-09T02:30:00Z'));
    expect(f.locale).toBe('');
    expect(f.news!.map((n) => [n.slug, n.pinned, n.date, n.url])).toEqual([
      ['em-breve', true, '2026-03-09', 'https://d'],
      ['em-breve-discord', false, '2026-03-09', 'https://d'],
    ]);
    expect(f.news![1].body).toEqual([en.soonNews.discordSummary]);
    expect(soonFeed(en, null).links).toMatchObject({ site: '', discord: null });
  });

  it('local-test feed: one item with the folder and address filled in once per text', () => {
    const f = localFeed(ptBR, { site: 'https://s' }, 'C:\\Teste {pasta}', '127.0.0.1:1234');
    expect(f.news).toHaveLength(1);
    expect(f.news![0]).toMatchObject({
      slug: 'teste-local',
      categoryLabel: 'Teste local',
      categoryColor: '#d9503f',
      url: '',
    });
    expect(f.news![0].body[1]).toBe('- Pasta do jogo: **C:\\Teste {pasta}**');
    expect(f.news![0].summary).toContain('127.0.0.1:1234');
  });
});
