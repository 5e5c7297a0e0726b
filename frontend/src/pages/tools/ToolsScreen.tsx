import { PageHeader } from '../../shared/PageHeader';

export default function ToolsScreen() {
  return <PageHeader title="Công cụ" />;
}
