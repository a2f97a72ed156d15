// Slot for the title bar. Only the frame the window needs is here: the drag region, the brand
// and the window buttons. Links, language menu and settings button belong to the title bar's own work.
import crownUrl from '../assets/crown.svg';
import { DRAG } from '../bridge/win';
import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';

export interface TitleBarProps {
  local: boolean;
  onMinimize: () => void;
  onClose: () => void;
}

export function TitleBar({ local, onMinimize, onClose }: TitleBarProps) {
  const { t } = useLang();
  return (
    <header class="titlebar" {...DRAG}>
      <div class="brand" {...DRAG}>
        <img class="crown" src={crownUrl} alt="" width={42} height={32} {...DRAG} />
        <div class="brand-text" {...DRAG}>
          <span class="brand-name" {...DRAG}>
            Vel<b>mora</b>
          </span>
          <span class="brand-online" {...DRAG}>
            Online
          </span>
        </div>
        {local && (
          <span class="local-badge" title={t.local.newsTitle} {...DRAG}>
            {t.local.badge}
          </span>
        )}
      </div>
      <div class="tb-spacer" {...DRAG} />
      <div class="win-btns">
        <button type="button" class="win-btn" title={t.win.minimize} aria-label={t.win.minimize} onClick={onMinimize}>
          <Icon name="minimize" size={16} />
        </button>
        <button type="button" class="win-btn close" title={t.win.close} aria-label={t.win.close} onClick={onClose}>
          <Icon name="x" size={16} />
        </button>
      </div>
    </header>
  );
}
