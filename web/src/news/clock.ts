// The server's wall clock in its own time zone, and today's events by that clock.
import type { FeedEvent } from './feed';

export interface ServerClock {
  weekday: number;
  minutes: number;
  label: string;
}

const DEFAULT_ZONE = 'America/Sao_Paulo';
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

// Building a formatter costs far more than using one, and the clock asks for one every second.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let made = formatters.get(zone);
  if (!made) formatters.set(zone, (made = newFormatter(zone)));
  return made;
}

function newFormatter(zone: string): Intl.DateTimeFormat {
  const opts: Intl.DateTimeFormatOptions = {
    weekday: 'short',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  };
  try {
    return new Intl.DateTimeFormat('en-US', { ...opts, timeZone: zone });
  } catch {
    // A zone name the browser does not know reads the default zone's time.
    return new Intl.DateTimeFormat('en-US', { ...opts, timeZone: DEFAULT_ZONE });
  }
}

export function serverClock(now: Date, zone: string | null | undefined): ServerClock {
  const parts = formatter(zone || DEFAULT_ZONE).formatToParts(now);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  const weekday = Math.max(0, WEEKDAYS.indexOf(get('weekday')));
  const h = Number(get('hour')) % 24;
  const m = Number(get('minute'));
  const s = Number(get('second'));
  const two = (n: number) => String(n).padStart(2, '0');
  return { weekday, minutes: h * 60 + m, label: `${two(h)}:${two(m)}:${two(s)}` };
}

/** "hh:mm" as minutes since midnight; a missing part counts as 0. */
export function minutesOf(time: string | null | undefined): number {
  const [h, m] = String(time ?? '').split(':');
  return (Number(h) || 0) * 60 + (Number(m) || 0);
}

export type EventState = 'now' | 'soon' | 'done';

export interface TodayEvent extends FeedEvent {
  state: EventState;
}

export function todayEvents(events: FeedEvent[] | null | undefined, clock: ServerClock): TodayEvent[] {
  return (events ?? [])
    .filter((e) => e.days == null || e.days.includes(clock.weekday))
    .map((e) => {
      const state: EventState =
        clock.minutes >= minutesOf(e.end) ? 'done' : clock.minutes >= minutesOf(e.start) ? 'now' : 'soon';
      return { ...e, state };
    })
    .sort((a, b) => minutesOf(a.start) - minutesOf(b.start));
}

/** The ones not yet over, at most three; when all are over, the last three of the day. */
export function shownEvents(today: TodayEvent[]): TodayEvent[] {
  const pending = today.filter((e) => e.state !== 'done');
  return pending.length > 0 ? pending.slice(0, 3) : today.slice(-3);
}
