import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { AppRoot } from './root/AppRoot';

render(<AppRoot />, document.getElementById('root')!);
