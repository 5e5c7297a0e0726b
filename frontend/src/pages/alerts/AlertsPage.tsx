import { PageHeader } from '../../shared/PageHeader';

export default function AlertsPage() {
  return <PageHeader title="Cảnh báo" />;
}
