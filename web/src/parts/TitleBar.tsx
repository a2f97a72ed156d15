import { useEffect, useRef, useState } from 'preact/hooks';
import crownUrl from '../assets/crown.svg';
import { useOpenUrl } from '../bridge/context';
import type { Links } from '../bridge/types';
import { DRAG } from '../bridge/win';
import { LANGUAGES, type Lang } from '../i18n/dict';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { useBob } from '../ui/motion';

export interface TitleBarProps {
  local: boolean;
  links: Links;
  onLanguage: (code: Lang) => void;
  onSettings: () => void;
  onMinimize: () => void;
  onClose: () => void;
}

const NAV = ['site', 'news', 'ranking', 'shop', 'guides', 'discord'] as const;

export function TitleBar({ local, links, onLanguage, onSettings, onMinimize, onClose }: TitleBarProps) {
  const { t, lang } = useLang();
  const open = useOpenUrl();
  const [menu, setMenu] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const crown = useBob<HTMLImageElement>();
  const current = LANGUAGES.find((l) => l.code === lang) ?? LANGUAGES[0];

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setMenu(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  return (
    <header class="titlebar" {...DRAG}>
      <div class="brand" {...DRAG}>
        <img class="crown" ref={crown} src={crownUrl} alt="" width={42} height={32} {...DRAG} />
        <div class="brand-text" {...DRAG}>
          <span class="brand-name" {...DRAG}>
            Vel<b>mora</b>
          </span>
          <span class="brand-online" {...DRAG}>
            Online
          </span>
        </div>
        {local && (
          <span class="local-badge" data-tip={t.local.newsTitle} {...DRAG}>
            {t.local.badge}
          </span>
        )}
      </div>
      <nav class="tb-links">
        {NAV.map((key) => {
          const url = links[key];
          if (key === 'discord' && !url) return null;
          return (
            <button type="button" class="tb-link" disabled={!url} onClick={() => url && open(url)}>
              {t.nav[key]}
            </button>
          );
        })}
      </nav>
      <div class="tb-spacer" {...DRAG} />
      <div class="tb-tools">
        <div class="lang-wrap" ref={wrap}>
          <button
            type="button"
            class="tb-pill"
            data-tip={t.win.language}
            aria-description={t.win.language}
            aria-haspopup="menu"
            aria-expanded={menu}
            onClick={() => setMenu((m) => !m)}
          >
            <Icon name="globe" size={15} />
            {current.short}
          </button>
          {menu && (
            <div class="lang-menu" role="menu" aria-label={t.win.language}>
              {LANGUAGES.map((l) => (
                <button
                  type="button"
                  role="menuitemradio"
                  aria-checked={l.code === lang}
                  class={l.code === lang ? 'on' : ''}
                  onClick={() => {
                    setMenu(false);
                    onLanguage(l.code);
                  }}
                >
                  <b>{l.short}</b>
                  <span>{l.name}</span>
                  {l.code === lang && <Icon name="check" size={14} />}
                </button>
              ))}
            </div>
          )}
        </div>
        <button
          type="button"
          class="tb-pill icon"
          data-tip={t.win.settings}
          aria-label={t.win.settings}
          onClick={onSettings}
        >
          <Icon name="gear" size={17} />
        </button>
        <span class="tb-sep" />
        <div class="win-btns">
          <button
            type="button"
            class="win-btn"
            data-tip={t.win.minimize}
            aria-label={t.win.minimize}
            onClick={onMinimize}
          >
            <Icon name="minimize" size={16} />
          </button>
          <button type="button" class="win-btn close" data-tip={t.win.close} aria-label={t.win.close} onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
      </div>
    </header>
  );
}
