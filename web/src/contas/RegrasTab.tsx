import { useLang } from '../i18n/context';
import { Icon } from '../ui/Icon';
import { boldParts, rulesTexts, type Alts } from './model';

function Marked({ text }: { text: string }) {
  return <>{boldParts(text).map((p) => (p.bold ? <b>{p.text}</b> : p.text))}</>;
}

export function RegrasTab({ alts }: { alts: Alts | null }) {
  const { t } = useLang();
  const r = rulesTexts(alts, t.contas);
  return (
    <div class="regras-tab">
      <div class="callout ok">
        <Icon name="check" size={16} />
        <span>
          <Marked text={r.intro} />
        </span>
      </div>
      <div class="rules-cols">
        <div>
          <h4 class="section-title">
            <Icon name="check" size={14} />
            {t.contas.can}
          </h4>
          <ul>
            {r.pode.map((x) => (
              <li>
                <Marked text={x} />
              </li>
            ))}
          </ul>
        </div>
        <div>
          <h4 class="section-title">
            <Icon name="user" size={14} />
            {t.contas.onePc}
          </h4>
          <ul>
            {r.umPorPc.map((x) => (
              <li>
                <Marked text={x} />
              </li>
            ))}
          </ul>
        </div>
      </div>
      <p class="hint">{t.contas.rulesSite}</p>
    </div>
  );
}
