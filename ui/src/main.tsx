import '@fontsource-variable/inter/wght.css';
import './style/tokens.css';
import './style/base.css';
import './style/overlay.css';
import './style/blocks.css';
import { startPage } from './app/start';

startPage();
