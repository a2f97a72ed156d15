import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import logoUrl from '../assets/logo.webp';
import { useOpenUrl } from '../bridge/context';
import type { Links } from '../bridge/types';
import { fill } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Badge, type BadgeTone } from '../ui/Badge';
import { Icon } from '../ui/Icon';
import { formatCount } from '../ui/format';
import { turnSource, underDialog, useSweep } from '../ui/motion';
import { hostOf, type Feed } from '../news/feed';
import { serverClock, shownEvents, todayEvents } from '../news/clock';

export interface ShowcaseProps {
  feed: Feed | null;
  links: Links;
  soon: boolean;
  vote: string | null;
  local: { address: string; reachable: boolean | null } | null;
  /** The clock's source; a test fixes it. */
  now?: () => Date;
}

const systemNow = () => new Date();
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const MINUTE_MS = 60_000;
/** The server's state, by the word kept in the badge's data-tone. */
const PILL_TONES: Record<string, BadgeTone> = { on: 'ok', off: 'bad', soon: 'soon', unknown: 'plain' };

/** The date now, renewed at each whole minute: what today's events and their states go by. */
function useMinute(now: () => Date): Date {
  const [date, setDate] = useState(now);
  useEffect(() => {
    const turn = turnSource();
    let timer: ReturnType<typeof setTimeout>;
    const next = () => {
      timer = setTimeout(
        () => {
          turn.take(() => setDate(now()));
          next();
        },
        MINUTE_MS - (now().getTime() % MINUTE_MS),
      );
    };
    next();
    return () => {
      clearTimeout(timer);
      turn.drop();
    };
  }, [now]);
  return date;
}

// The clock's six digits, each a column of 0 to 9 of which one shows; the colons stand between.
const CLOCK_CELLS = [0, 1, null, 2, 3, null, 4, 5] as const;
const DIGIT_COLUMN = '0123456789'.split('').join('\n');

/**
 * The server clock's hours, minutes and seconds, renewed every second while the page is seen (a hidden
 * window draws nothing), each tick in its turn with the page's other timed changes. A tick only moves
 * the digit columns whose digit changed: the text is never edited, because an edited text keeps the web
 * engine waking at the screen's rate for a good part of a second after each change, and a replaced one
 * repaints the whole stage. The showcase around it renders once a minute.
 */
function ClockLabel({ now, zone }: { now: () => Date; zone: string | null | undefined }) {
  const box = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const columns = [...el.querySelectorAll<HTMLElement>('.clock-column')];
    const show = () => {
      const label = serverClock(now(), zone).label;
      el.dataset.time = label;
      label
        .replace(/:/g, '')
        .split('')
        .forEach((digit, i) => {
          const place = `translateY(${-10 * Number(digit)}%)`;
          if (columns[i] && columns[i].style.transform !== place) columns[i].style.transform = place;
        });
    };
    show();
    const turn = turnSource();
    const timer = setInterval(() => {
      // Behind an open dialog the clock waits; it is right again within a second of the dialog closing.
      if (document.visibilityState === 'visible' && !underDialog(el)) turn.take(show);
    }, 1000);
    return () => {
      clearInterval(timer);
      turn.drop();
    };
  }, [now, zone]);
  return (
    <span class="clock-label" ref={box} aria-hidden="true">
      {CLOCK_CELLS.map((cell) =>
        cell === null ? (
          ':'
        ) : (
          <span class="clock-digit">
            <span class="clock-column">{DIGIT_COLUMN}</span>
          </span>
        ),
      )}
    </span>
  );
}

/** The community service's mark, drawn here so no outside picture is needed. */
function CommunityLogo() {
  return (
    <svg viewBox="0 0 24 24" width={26} height={26} aria-hidden="true" class="community-logo">
      <path
        fill="currentColor"
        d="M19.5 5.5A16 16 0 0 0 15.6 4l-.5 1a14.6 14.6 0 0 0-6.2 0l-.5-1a16 16 0 0 0-3.9 1.5C2 9.2 1.3 12.8 1.6 16.3a16 16 0 0 0 4.8 2.4l1-1.6a10 10 0 0 1-1.6-.8l.4-.3a11.4 11.4 0 0 0 9.6 0l.4.3-1.6.8 1 1.6a16 16 0 0 0 4.8-2.4c.4-4-.6-7.6-3-10.8zM8.7 14.2c-.9 0-1.7-.9-1.7-2s.8-2 1.7-2 1.7.9 1.7 2-.8 2-1.7 2zm6.6 0c-.9 0-1.7-.9-1.7-2s.8-2 1.7-2 1.7.9 1.7 2-.8 2-1.7 2z"
      />
    </svg>
  );
}

export function Showcase({ feed, links, soon, vote, local, now = systemNow }: ShowcaseProps) {
  const { t, lang } = useLang();
  const open = useOpenUrl();
  const date = useMinute(now);
  const voteBand = useSweep<HTMLSpanElement>(1200, 5000, !!vote, true);
  const clock = serverClock(date, feed?.server?.timeZone);
  const status = feed?.status ?? null;
  const up = status?.online !== false;
  const events = shownEvents(todayEvents(feed?.events, clock));

  let headline: string;
  if (local) headline = t.local.serverTitle;
  else if (status && isNum(status.playersOnline) && up)
    headline = `${formatCount(status.playersOnline, lang)} ${status.playersOnline === 1 ? t.server.player : t.server.players}`;
  else if (status && isNum(status.playersLast24h) && up)
    headline = `${formatCount(status.playersLast24h, lang)} ${status.playersLast24h === 1 ? t.server.played24hOne : t.server.played24h}`;
  else headline = soon ? t.server.soonTitle : t.server.title;

  const peak =
    !local &&
    status &&
    isNum(status.peakToday) &&
    up &&
    status.peakToday > (isNum(status.playersOnline) ? status.playersOnline : 0)
      ? fill(t.server.peak, { n: formatCount(status.peakToday, lang) })
      : null;

  let pill: [string, string];
  if (local) {
    const endereco = local.address;
    pill =
      local.reachable == null
        ? ['unknown', fill(t.local.checking, { endereco })]
        : local.reachable
          ? ['on', fill(t.local.on, { endereco })]
          : ['off', fill(t.local.off, { endereco })];
  } else if (soon) pill = ['soon', t.server.soon];
  else if (status?.online === true) pill = ['on', t.server.online];
  else if (status?.online === false) pill = ['off', t.server.offline];
  else pill = ['unknown', t.server.unknown];

  const schedule = feed && links.site && !soon && !local ? links.site : null;

  return (
    <section class="showcase">
      <div class="art" aria-hidden="true" />
      <div class="brand-row">
        <img class="logo" src={logoUrl} alt="Velmora Online" width={300} height={221} />
        {vote && (
          <button type="button" class="vote-btn" onClick={() => open(vote)}>
            <Icon name="crown" size={30} />
            <span class="vote-text">
              <b>{t.hero.vote}</b>
              <small>{t.hero.voteSub}</small>
            </span>
            <span class="shine-band" ref={voteBand} aria-hidden="true" />
          </button>
        )}
      </div>
      <p class="tagline">{t.hero.tagline}</p>
      {(links.discord || links.site) && (
        <div class="hero-btns">
          {links.discord && (
            <button type="button" class="hero-btn community" onClick={() => open(links.discord!)}>
              <CommunityLogo />
              <span>
                <b>Discord</b>
                <small>{t.hero.discordSub}</small>
              </span>
            </button>
          )}
          {links.site && (
            <button type="button" class="hero-btn site" onClick={() => open(links.site!)}>
              <Icon name="globe" size={24} />
              <span>
                <b>{t.hero.site}</b>
                <small>{hostOf(links.site)}</small>
              </span>
            </button>
          )}
        </div>
      )}
      <div class="hero-cards">
        <div class="panel server-card">
          <div class="server-top">
            <Icon name="users" size={22} />
            <div>
              <b class="server-headline">{headline}</b>
              {peak && <small class="block peak">{peak}</small>}
            </div>
          </div>
          <Badge tone={PILL_TONES[pill[0]]} large data-tone={pill[0]}>
            {pill[1]}
          </Badge>
          <div class="server-clock" data-tip={t.server.time}>
            <Icon name="clock" size={14} />
            <ClockLabel now={now} zone={feed?.server?.timeZone} />
            <span class="visually-hidden">{clock.label.slice(0, 5)}</span>
            <span class="muted">{feed?.server?.timeZoneLabel ?? ''}</span>
          </div>
        </div>
        <div class="panel events-card">
          <div class="panel-head">
            <Icon name="calendar" size={16} />
            <h3>{t.events.title}</h3>
            {schedule && (
              <button type="button" class="link-btn schedule" onClick={() => open(schedule)}>
                {t.events.schedule}
              </button>
            )}
          </div>
          {events.length === 0 ? (
            <p class="events-empty">{soon ? t.events.soon2 : feed ? t.events.none : '…'}</p>
          ) : (
            <ul class="events">
              {events.map((e) => (
                <li class={`event ev-${e.state}`} data-state={e.state}>
                  <span class="ev-time">
                    <b>{e.start}</b>
                    <small>{fill(t.events.until, { end: e.end })}</small>
                  </span>
                  <span class="ev-main">
                    <span class="ev-name">
                      {e.name}
                      <span class={`ev-chip ev-chip-${e.state}`}>{t.events[e.state]}</span>
                    </span>
                    {e.description && <small class="block">{e.description}</small>}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </section>
  );
}
