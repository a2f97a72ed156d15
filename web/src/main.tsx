import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { AppRoot } from './root/AppRoot';
import { installTooltips } from './ui/tooltip';

installTooltips();
render(<AppRoot />, document.getElementById('root')!);
