// What the page reads of the site's feed, and the two feeds it builds itself when the site's
// cannot be had.
import type { Links } from '../bridge/types';
import { fill, type Dict } from '../i18n/dict';

export interface FeedNews {
  slug: string;
  title: string;
  date: string;
  category: string;
  categoryLabel: string;
  categoryColor: string;
  pinned: boolean;
  author: string;
  summary: string;
  body: string[];
  url: string;
}

export interface FeedCategory {
  key: string;
  label: string;
  color: string;
  tab: boolean;
}

export interface FeedEvent {
  start: string;
  end: string;
  name: string;
  description: string;
  days: number[] | null;
}

export interface FeedStatus {
  online?: boolean;
  playersOnline?: number;
  playersLast24h?: number;
  peakToday?: number;
}

export interface Feed {
  format?: number;
  locale?: string;
  country?: string | null;
  generatedAt?: string;
  server?: { name?: string; timeZone?: string; timeZoneLabel?: string };
  status?: FeedStatus | null;
  news?: FeedNews[];
  categories?: FeedCategory[];
  events?: FeedEvent[];
  rates?: unknown;
  links?: Links | null;
  alts?: unknown;
}

const SOON_COLOR = '#2f86cf';
const LOCAL_COLOR = '#d9503f';

const EMPTY_LINKS: Links = {
  site: '',
  news: '',
  register: '',
  account: '',
  ranking: '',
  shop: '',
  guides: '',
  download: '',
  discord: null,
  vote: '',
};

export function soonFeed(t: Dict, links: Links | null, now: Date = new Date()): Feed {
  const today = now.toISOString().slice(0, 10);
  const url = links?.discord || links?.site || '';
  const item = (patch: Partial<FeedNews>): FeedNews => ({
    slug: '',
    title: '',
    date: today,
    category: 'avisos',
    categoryLabel: t.soonNews.category,
    categoryColor: SOON_COLOR,
    pinned: false,
    author: '',
    summary: '',
    body: [],
    url,
    ...patch,
  });
  return {
    format: 1,
    locale: '',
    country: null,
    generatedAt: now.toISOString(),
    server: { name: 'Velmora Online', timeZone: 'America/Sao_Paulo', timeZoneLabel: 'Brasília' },
    status: null,
    news: [
      item({
        slug: 'em-breve',
        pinned: true,
        title: t.soonNews.title,
        summary: t.soonNews.summary,
        body: [...t.soonNews.body],
      }),
      item({
        slug: 'em-breve-discord',
        title: t.soonNews.discordTitle,
        summary: t.soonNews.discordSummary,
        body: [t.soonNews.discordSummary],
      }),
    ],
    categories: [{ key: 'avisos', label: t.soonNews.category, color: SOON_COLOR, tab: false }],
    events: [],
    rates: [],
    links: links ?? EMPTY_LINKS,
  };
}

/** Only the first "{pasta}" and "{endereco}" of each text are replaced, as the texts are written. */
function fillOnce(text: string, pasta: string, endereco: string): string {
  return text.replace('{pasta}', () => pasta).replace('{endereco}', () => endereco);
}

export function localFeed(t: Dict, links: Links | null, pasta: string, endereco: string, now: Date = new Date()): Feed {
  const base = soonFeed(t, links, now);
  const first = base.news![0];
  return {
    ...base,
    news: [
      {
        ...first,
        slug: 'teste-local',
        title: t.local.newsTitle,
        summary: fillOnce(t.local.newsSummary, pasta, endereco),
        body: t.local.newsBody.map((l) => fillOnce(l, pasta, endereco)),
        categoryLabel: t.local.badge,
        categoryColor: LOCAL_COLOR,
        url: links?.discord || '',
      },
    ],
    categories: [{ key: 'avisos', label: t.local.badge, color: LOCAL_COLOR, tab: false }],
  };
}

/** A feed date as dd/mm/yyyy (or the language's order), read in UTC; odd dates stay as given. */
export function formatFeedDate(date: string, lang: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '');
  if (!m || m.slice(1).some((x) => Number(x) === 0)) return date;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return new Intl.DateTimeFormat(lang, { day: '2-digit', month: '2-digit', year: 'numeric', timeZone: 'UTC' }).format(
    d,
  );
}

export function featuredOf(news: FeedNews[]): FeedNews | null {
  return news.find((n) => n.pinned) ?? news[0] ?? null;
}

/** Items of a tab: "todas" leaves the featured one out, a category tab keeps it. */
export function tabItems(news: FeedNews[], tab: string, featured: FeedNews | null): FeedNews[] {
  if (tab === 'todas') return news.filter((n) => n !== featured);
  return news.filter((n) => n.category === tab);
}

/** The site's host for the showcase: no scheme, nothing from the first "/". */
export function hostOf(url: string): string {
  return url.replace(/^https?:\/\//, '').split('/')[0];
}

export { fill };
